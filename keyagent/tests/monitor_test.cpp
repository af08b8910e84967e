// The monitors in this process, with their periods shortened through the
// sleep seam and /proc taken from a test tree.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ka_test_tree.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_monitor.h"
#include "testsupport/sysroot.h"

namespace {

using katest::TestTree;

// Security-log lines of every thread, kept in memory.
class SecLogCapture {
public:
    // Lines() is emptied here without the mutex, so construct the capture before any thread that
    // logs is started. Both the security and the run writer go to Capture, and the level is set to
    // debug.
    SecLogCapture()
    {
        Lines().clear();
        g_logWrapper.secWriter = Capture;
        g_logWrapper.runWriter = Capture;
        g_logWrapper.level = KA_LOG_DEBUG;
    }
    // Puts fixed defaults back, not the values found at construction, so two captures can't be
    // nested. Tests declare it first because locals are destroyed in reverse order: the logger is
    // then restored last.
    ~SecLogCapture() { g_logWrapper = {KA_LOG_INFO, KA_LOG_TYPE_KEYGUARD, DefaultLogMsg, DefaultLogMsg, DefaultOpLogMsg}; }

    static void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
    }
    // Counts lines, not occurrences: a line holding the text twice adds one. The match is an exact
    // substring search, so expected texts must keep the spelling and spacing that is logged.
    static size_t Count(const std::string &part)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        size_t n = 0;
        for (const std::string &l : Lines()) {
            n += l.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    static std::string All()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::string all;
        for (const std::string &l : Lines()) {
            all += l + "\n";
        }
        return all;
    }

private:
    static std::mutex &Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    // Static, because the logger takes plain function pointers, and for the same reason the lines
    // and their mutex are function-local statics. The text is formatted before the lock is taken,
    // so threads wait only for the push. Lines longer than 511 characters are cut.
    static void Capture(const char *, int, const char *format, va_list args)
    {
        char buf[512];
        vsnprintf(buf, sizeof(buf), format, args);
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back(buf);
    }
};

using testsupport::ScopedEnv;

// Polls every 5 ms and returns as soon as the condition holds. Only the sleeps count towards the
// timeout, 2000 of them for the default, and the last call gives the condition a final chance
// after the last sleep.
bool WaitFor(const std::function<bool()> &done, int timeoutMs = 10000)
{
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(Monitors, DescriptorCountAgainstTheTwoLimits)
{
    SecLogCapture capture;
    ScopedEnv scale("ZENTRA_SLEEP_SCALE", "0.00001");
    TestTree tree;
    ScopedEnv root("ZENTRA_SYSROOT", tree.Root());
    struct Case {
        int open;
        const char *line;
        const char *absent;
    };
    // With limits 500 and 1024, 600 lies between the two and 1100 above both. Each case also names
    // text from the other message, so a monitor that logs both for one count fails.
    for (const Case &c : {Case{600, "file hanles is 600, has exceeded the alarm limit.", "exceeded the limit."},
                          Case{1100, "file handles is 1100, has exceeded the limit.", "alarm limit"}}) {
        std::string dir = "proc/" + std::to_string(getpid()) + "/fd/";
        // Drops the entries of the previous case, so that the directory holds just the count under
        // test when the monitor starts.
        std::filesystem::remove_all(tree.Path("proc"));
        // One more entry than open descriptors: the directory stream itself.
        for (int i = 0; i <= c.open; ++i) {
            tree.Write(dir + std::to_string(i), "");
        }
        int32_t limits[2] = {500, 1024};
        ThreadStatus *list = nullptr;
        ASSERT_EQ(StartFdMonitor(&list, limits), 0);
        // Two matching lines prove that the monitor goes round again; one would only prove its
        // first pass.
        EXPECT_TRUE(WaitFor([&] { return SecLogCapture::Count(c.line) >= 2; })) << SecLogCapture::All();
        // No thread monitor was started here, so a zero handle is passed in its place.
        pthread_t none = 0;
        StopRegisteredThreads(&none, &list);
        EXPECT_EQ(list, nullptr);
        // Checked after the stop, when the monitor can no longer add a line.
        EXPECT_EQ(SecLogCapture::Count(c.absent), 0u) << SecLogCapture::All();
        SecLogCapture::Clear();
    }
}

// A certificate valid from an hour ago for the given seconds from now.
void WriteCert(const std::string &path, long secondsLeft)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    // The X.509 version field counts from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), secondsLeft);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("monitor"), -1, -1, 0);
    // Issuer and subject are the same name, and the key signs its own certificate, so no CA is
    // needed.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it.
    X509_sign(cert, key, EVP_sha256());
    FILE *f = fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(Monitors, CertificateDaysLeft)
{
    SecLogCapture capture;
    // One day of period lasts under a second.
    ScopedEnv scale("ZENTRA_SLEEP_SCALE", "0.000005");
    TestTree tree;
    struct Case {
        long secondsLeft;
        const char *line;  // nullptr: nothing about the certificate
    };
    const long day = 86400;
    // Twelve hours is less than one whole day and is expected to be reported as expired. The extra
    // hour in the second case keeps the whole days at 30 while the test runs; without it the count
    // would soon drop to 29. The third lies beyond the 90 days given below, so it must stay
    // silent.
    const Case cases[] = {
        {12 * 3600, "The server certificate has expired."},
        {30 * day + 3600, "The server certificate is about to expire, validity period remaining 30 days."},
        {100 * day, nullptr},
    };
    for (const Case &c : cases) {
        std::string cert = tree.Path("service.pem");
        WriteCert(cert, c.secondsLeft);
        std::string crl = tree.Path("missing.crl");
        char name[] = "server";
        // A period of one day is 86400 s, and times 0.000005 that is 0.432 s, so two rounds take
        // about a second.
        CertMonitorParam param{cert.data(), crl.data(), 1, 90, name};
        ThreadStatus *list = nullptr;
        ASSERT_EQ(StartCertMonitor(&list, &param), 0);
        // The missing CRL is reported on every period.
        const std::string crlLine = "Get time about server crl failed, please check crl file, ret = 111.";
        // Waiting on the CRL line gives every case the same sign that two rounds have passed,
        // including the one where the certificate causes no line to wait for.
        EXPECT_TRUE(WaitFor([&] { return SecLogCapture::Count(crlLine) >= 2; })) << SecLogCapture::All();
        pthread_t none = 0;
        StopRegisteredThreads(&none, &list);
        if (c.line != nullptr) {
            EXPECT_GE(SecLogCapture::Count(c.line), 2u) << SecLogCapture::All();
        } else {
            // The CRL line doesn't contain the word "certificate", so it can't upset this count.
            EXPECT_EQ(SecLogCapture::Count("certificate"), 0u) << SecLogCapture::All();
        }
        EXPECT_EQ(SecLogCapture::Count("cert failed"), 0u) << SecLogCapture::All();
        SecLogCapture::Clear();
    }
}

std::atomic<int> g_runs{0};

// The count is raised while onEnd is still alive; its destructor runs on return, after the
// increment. The counter is atomic because the test thread reads it while restarted threads raise
// it.
void *EndsAtOnce(void *argBlock)
{
    keyagent::RegisteredThreadExit onEnd(static_cast<ThreadArgBlock *>(argBlock));
    ++g_runs;
    return nullptr;
}

TEST(Monitors, AnEndedThreadIsRestartedWithItsRecord)
{
    SecLogCapture capture;
    ScopedEnv scale("ZENTRA_SLEEP_SCALE", "0.001");
    ThreadStatus *list = nullptr;
    ThreadStatus *record = nullptr;
    ASSERT_EQ(StartRegisteredThread(&list, "Shortlived", EndsAtOnce, nullptr, &record), 0);
    pthread_t monitor = 0;
    ASSERT_EQ(StartThreadMonitor(&monitor, &list), 0);
    // Three runs are the first start and two restarts, which is why at least two restart lines are
    // expected below.
    EXPECT_TRUE(WaitFor([] { return g_runs.load() >= 3; }));
    // A restart must reuse the record: the list still begins with the same one and has no second
    // entry.
    EXPECT_EQ(list, record);
    EXPECT_EQ(record->next, nullptr);
    EXPECT_STREQ(record->name, "Shortlived");
    EXPECT_GE(SecLogCapture::Count("Primary thread Shortlived is stuck or exit, the thread should be restarted."), 2u);
    StopRegisteredThreads(&monitor, &list);
    EXPECT_EQ(monitor, 0u);
    EXPECT_EQ(list, nullptr);
    // Nothing restarts once the thread monitor is stopped.
    int runs = g_runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_runs.load(), runs);
}

// Every monitor asleep in a wait of minutes to a day, the memory monitor
// having raised the flag the main loop reads: a stop ends them all, and
// once it has, threads started afterwards wait out their periods again.
TEST(Monitors, AStopEndsEveryWaitAndLeavesNoneRaised)
{
    SecLogCapture capture;
    // Waits keep their real length here, so the test can finish quickly only if the stop breaks
    // them off.
    ScopedEnv scale("ZENTRA_SLEEP_SCALE", "1");
    TestTree tree;
    ScopedEnv root("ZENTRA_SYSROOT", tree.Root());
    tree.Write("proc/self/status", "Name:\tkeyagent\nVmRSS:\t  999999 kB\n");
    tree.Write("proc/" + std::to_string(getpid()) + "/fd/0", "");
    std::string cert = tree.Path("service.pem");
    WriteCert(cert, 100L * 86400);
    char name[] = "server";
    CertMonitorParam certParam{cert.data(), nullptr, 1, 90, name};
    int32_t limits[2] = {500, 1024};
    uint32_t exceeded = 0;
    ThreadStatus *list = nullptr;
    ASSERT_EQ(StartFdMonitor(&list, limits), 0);
    ASSERT_EQ(StartCertMonitor(&list, &certParam), 0);
    ASSERT_EQ(StartMemMonitor(&list, 40, &exceeded), 0);
    pthread_t monitor = 0;
    ASSERT_EQ(StartThreadMonitor(&monitor, &list), 0);
    // The monitor thread writes this plain integer, so it is read through an atomic_ref; an
    // ordinary read would be a data race.
    EXPECT_TRUE(WaitFor([&] { return std::atomic_ref<uint32_t>(exceeded).load() == 1; })) << SecLogCapture::All();
    EXPECT_FALSE(ThreadStopAsked());

    EXPECT_TRUE(StopRegisteredThreads(&monitor, &list));
    EXPECT_EQ(monitor, 0u);
    EXPECT_EQ(list, nullptr);
    // The request must be down again after the stop, or the monitor started below would end at its
    // first wait.
    EXPECT_FALSE(ThreadStopAsked());
    EXPECT_EQ(SecLogCapture::Count("did not stop"), 0u) << SecLogCapture::All();

    ScopedEnv quick("ZENTRA_SLEEP_SCALE", "0.00001");
    SecLogCapture::Clear();
    ASSERT_EQ(StartFdMonitor(&list, limits), 0);
    const std::string line = "The number of process's file handles is 1100, has exceeded the limit.";
    // Entry 0 exists already, so this makes 1101 entries and a reported count of 1100. The monitor
    // is already running and may see smaller counts on the way; only the exact line for 1100 is
    // counted.
    for (int i = 1; i <= 1100; ++i) {
        tree.Write("proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(i), "");
    }
    EXPECT_TRUE(WaitFor([&] { return SecLogCapture::Count(line) >= 2; })) << SecLogCapture::All();
    pthread_t none = 0;
    EXPECT_TRUE(StopRegisteredThreads(&none, &list));
}

// Waits for the stop event: the time given passes without one, and one
// asked from another thread ends a long wait at once.
TEST(Monitors, WaitForStopEndsOnlyOnARequest)
{
    ScopedEnv scale("ZENTRA_SLEEP_SCALE", "1");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForStopUs(30 * 1000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    std::thread asker([] {
        // The delay lets the main thread enter its wait first. The result is the same if the
        // request comes earlier, because it stays raised until a stop lowers it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        AskThreadsToStop();
    });
    start = std::chrono::steady_clock::now();
    // One hour in microseconds is 3,600,000,000, which overflows a 32-bit int; the ULL suffix
    // makes the product 64-bit.
    EXPECT_TRUE(WaitForStopUs(3600ULL * 1000 * 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    asker.join();
    EXPECT_TRUE(ThreadStopAsked());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The pipe is empty and -1 sets no time limit, so only the request that is still raised can
    // end this wait.
    EXPECT_EQ(WaitForFdOrStop(fds[0], POLLIN, -1), KA_WAIT_STOPPED);

    // A stop with nothing to stop lowers the request again.
    pthread_t none = 0;
    ThreadStatus *list = nullptr;
    EXPECT_TRUE(StopRegisteredThreads(&none, &list));
    EXPECT_FALSE(ThreadStopAsked());
    EXPECT_EQ(WaitForFdOrStop(fds[0], POLLIN, 10), KA_WAIT_TIMEOUT);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(WaitForFdOrStop(fds[0], POLLIN, 10000), KA_WAIT_READY);
    close(fds[0]);
    close(fds[1]);
}

TEST(Monitors, MemoryMonitoringOffStartsNothing)
{
    SecLogCapture capture;
    ThreadStatus *list = nullptr;
    uint32_t exceeded = 0;
    // A limit of 0 switches the monitor off. That counts as success, so callers see 0 although no
    // record was added.
    EXPECT_EQ(StartMemMonitor(&list, 0, &exceeded), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(SecLogCapture::Count("Memory monitoring is not required."), 1u);
}

}  // namespace
