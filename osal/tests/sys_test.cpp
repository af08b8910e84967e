// Time, environment, system information, option parsing and loading.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "portos.h"
#include "testsupport/run_program.h"

namespace {

TEST(TimeTest, SleepRefusesZeroAndCapsAtOneSecond)
{
    EXPECT_EQ(mmSleep(0), MM_INVALID_PARAM);
    auto start = std::chrono::steady_clock::now();
    // A request above the cap still returns MM_OK, so the result does not tell a caller that the
    // sleep was cut short.
    EXPECT_EQ(mmSleep(5000), MM_OK);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_GE(ms, 990);
    EXPECT_LT(ms, 4500);  // one second, nowhere near five
    EXPECT_EQ(mmSleep(1), MM_OK);
}

TEST(TimeTest, TimeOfDayAndTickCount)
{
    EXPECT_EQ(mmGetTimeOfDay(nullptr, nullptr), MM_INVALID_PARAM);
    mmTimeval tv {};
    // Starts with a value that is no real offset, so it shows whether the zone was written. The
    // zone is optional, as the later call with null shows; the time is not.
    mmTimezone tz {-99, -99};
    ASSERT_EQ(mmGetTimeOfDay(&tv, &tz), MM_OK);
    // The two clocks are read at different moments, so a few seconds of difference are allowed.
    EXPECT_LE(std::llabs(tv.tv_sec - static_cast<int64_t>(time(nullptr))), 5);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    EXPECT_NE(tz.tz_minuteswest, -99);  // filled in
    ASSERT_EQ(mmGetTimeOfDay(&tv, nullptr), MM_OK);

    mmTickTime a = mmGetTickCount();
    mmTickTime b = mmGetTickCount();
    EXPECT_GE(a.tv_nsec, 0);
    EXPECT_LT(a.tv_nsec, 1000000000);
    // Seconds are compared first and nanoseconds only when they are equal; two identical readings
    // are allowed.
    EXPECT_TRUE(b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec >= a.tv_nsec));
}

// Runs with the zone set to UTC so the calendar is known.
class CalendarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        // Records whether TZ existed at all, so that TearDown can tell an unset variable from an
        // empty one.
        hadTz_ = tz != nullptr;
        if (hadTz_) {
            // Copied because the pointer from getenv may no longer be valid after setenv.
            oldTz_ = tz;
        }
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ; TearDown has to repeat it after restoring
        // the old value.
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(CalendarTest, LocalTimeRFillsOnlyTheSixDateFields)
{
    const time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC, a Tuesday
    mmDateTime dt {};
    // Marks the four fields the call must leave alone with a value it would not produce, so any
    // write to them is noticed.
    dt.wDayOfWeek = -7;
    dt.wDayOfYear = -7;
    dt.wIsDst = -7;
    dt.wMilliseconds = -7;
    ASSERT_EQ(mmLocalTimeR(&t, &dt), MM_OK);
    EXPECT_EQ(dt.wYear, 2023);
    // The year and month come as written in a date, 2023 and 11, where struct tm would hold 123
    // and 10.
    EXPECT_EQ(dt.wMonth, 11);
    EXPECT_EQ(dt.wDay, 14);
    EXPECT_EQ(dt.wHour, 22);
    EXPECT_EQ(dt.wMinute, 13);
    EXPECT_EQ(dt.wSecond, 20);
    EXPECT_EQ(dt.wDayOfWeek, -7);
    EXPECT_EQ(dt.wDayOfYear, -7);
    EXPECT_EQ(dt.wIsDst, -7);
    EXPECT_EQ(dt.wMilliseconds, -7);
    EXPECT_EQ(mmLocalTimeR(nullptr, &dt), MM_INVALID_PARAM);
    EXPECT_EQ(mmLocalTimeR(&t, nullptr), MM_INVALID_PARAM);
}

// All ten fields of the current time, checked against the C library.
TEST_F(CalendarTest, LocalAndSystemTimeFillAllFields)
{
    // With the zone set to UTC, local and system time are the same, so one set of checks fits both
    // functions.
    for (auto fn : {mmGetLocalTime, mmGetSystemTime}) {
        EXPECT_EQ(fn(nullptr), MM_INVALID_PARAM);
        mmDateTime dt {};
        time_t before = time(nullptr);
        ASSERT_EQ(fn(&dt), MM_OK);
        struct tm tm {};
        tm.tm_year = dt.wYear - 1900;
        tm.tm_mon = dt.wMonth - 1;
        tm.tm_mday = dt.wDay;
        tm.tm_hour = dt.wHour;
        tm.tm_min = dt.wMinute;
        tm.tm_sec = dt.wSecond;
        // timegm reads the fields as UTC and also fills in tm_wday and tm_yday, which the weekday
        // and day-of-year checks below rely on.
        time_t back = timegm(&tm);
        EXPECT_LE(std::llabs(static_cast<long long>(back - before)), 2);
        EXPECT_EQ(dt.wDayOfWeek, tm.tm_wday);
        EXPECT_EQ(dt.wDayOfYear, tm.tm_yday);
        EXPECT_EQ(dt.wIsDst, 0);
        EXPECT_GE(dt.wMilliseconds, 0);
        EXPECT_LT(dt.wMilliseconds, 1000);
    }
}

TEST(EnvTest, GetEnvNeedsRoomForTheTerminator)
{
    ASSERT_EQ(mmSetEnv("OSAL2_ENV", "abc", 1), MM_OK);
    char buf[8];
    struct Row {
        uint32_t len;
        int32_t result;
    };
    // "abc" needs four bytes with its terminator: a length of 3 is refused, 4 fits exactly and 8
    // leaves room.
    for (const Row &r : {Row {3, MM_INVALID_PARAM}, Row {4, MM_OK}, Row {8, MM_OK}}) {
        // Filling with a letter means the string comparison passes only if the call wrote the
        // terminator itself.
        memset(buf, 'z', sizeof(buf));
        EXPECT_EQ(mmGetEnv("OSAL2_ENV", buf, r.len), r.result) << r.len;
        if (r.result == MM_OK) {
            EXPECT_STREQ(buf, "abc");
        }
    }
    // An unset variable is MM_FAILED, so callers can tell it from a bad argument or a buffer that
    // is too small.
    EXPECT_EQ(mmGetEnv("OSAL2_ENV_UNSET_NAME", buf, sizeof(buf)), MM_FAILED);
    EXPECT_EQ(mmGetEnv(nullptr, buf, sizeof(buf)), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetEnv("OSAL2_ENV", nullptr, sizeof(buf)), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetEnv("OSAL2_ENV", buf, 0), MM_INVALID_PARAM);

    // overwrite 0 keeps the value.
    EXPECT_EQ(mmSetEnv("OSAL2_ENV", "new", 0), MM_OK);
    EXPECT_STREQ(getenv("OSAL2_ENV"), "abc");
    EXPECT_EQ(mmSetEnv(nullptr, "x", 1), MM_INVALID_PARAM);
    EXPECT_EQ(mmSetEnv("OSAL2_ENV", nullptr, 1), MM_INVALID_PARAM);
    unsetenv("OSAL2_ENV");
}

TEST(SysInfoTest, OsNameAndVersionBufferLimits)
{
    std::vector<char> buf(256);
    // The size is checked against a fixed minimum of 64, whatever the length of the actual name.
    // The name returned is the host name, as the comparison with gethostname shows.
    EXPECT_EQ(mmGetOsName(buf.data(), 63), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetOsName(nullptr, 64), MM_INVALID_PARAM);
    ASSERT_EQ(mmGetOsName(buf.data(), 64), MM_OK);
    char host[256] = {};
    gethostname(host, sizeof(host));
    EXPECT_STREQ(buf.data(), host);

    EXPECT_EQ(mmGetOsVersion(buf.data(), 127), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetOsVersion(nullptr, 128), MM_INVALID_PARAM);
    struct utsname uts {};
    ASSERT_EQ(uname(&uts), 0);
    std::string expected = std::string(uts.sysname) + "-" + uts.release + "-" + uts.version;
    // The length of the version text depends on the machine, so both outcomes are allowed for. A
    // text of 150 characters, for example, gives MM_FAILED with its first 127 and a terminator in
    // the buffer.
    int32_t ret = mmGetOsVersion(buf.data(), 128);
    // A text longer than the buffer is left cut and reported.
    EXPECT_EQ(ret, expected.size() <= 127 ? MM_OK : MM_FAILED);
    EXPECT_EQ(std::string(buf.data()), expected.substr(0, 127));
    // On Linux a uname field has at most 64 characters, so three of them and two dashes make at
    // most 194, which fits in 256.
    ASSERT_EQ(mmGetOsVersion(buf.data(), static_cast<int32_t>(buf.size())), MM_OK);
    EXPECT_EQ(std::string(buf.data()), expected);

    EXPECT_EQ(mmGetOsType(), 0);
    EXPECT_EQ(mmGetPageSize(), sysconf(_SC_PAGESIZE));
}

// "XX-XX-XX-XX-XX-XX" in upper-case hex.
bool IsMacText(const char *text)
{
    // Six pairs of digits and five dashes make 17. Checking this first also keeps the index below
    // inside the text.
    if (strlen(text) != 17) {
        return false;
    }
    for (size_t i = 0; i < 17; ++i) {
        // True at positions 2, 5, 8, 11 and 14, the places between the pairs.
        bool dash = i % 3 == 2;
        char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

TEST(SysInfoTest, MacListSkipsLoopbackAndIsFormatted)
{
    mmMacAddrText *list = nullptr;
    // Starts at -1 so that the failure branch can tell a count set to zero from one never written.
    int32_t count = -1;
    int32_t ret = mmGetMac(&list, &count);
    if (ret == MM_FAILED) {
        // Only loopback here (a bare container): nothing is handed out.
        EXPECT_EQ(count, 0);
        EXPECT_EQ(list, nullptr);
    } else {
        ASSERT_EQ(ret, MM_OK);
        ASSERT_GT(count, 0);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_TRUE(IsMacText(list[i].addr)) << list[i].addr;
        }
        // The list belongs to the caller after a success and goes back through mmGetMacFree
        // together with its count.
        EXPECT_EQ(mmGetMacFree(list, count), MM_OK);
    }
    EXPECT_EQ(mmGetMac(nullptr, &count), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetMac(&list, nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetMacFree(nullptr, 1), MM_INVALID_PARAM);
}

TEST(SysInfoTest, DiskSpaceIsBlocksTimesBlockSize)
{
    mmDiskSize size {};
    ASSERT_EQ(mmGetDiskFreeSpace("/", &size), MM_OK);
    struct statvfs vfs {};
    ASSERT_EQ(statvfs("/", &vfs), 0);
    EXPECT_EQ(size.totalSize, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_bsize);
    // Free space may include blocks reserved for privileged users, which the available size leaves
    // out, so available ≤ free ≤ total.
    EXPECT_GE(size.freeSize, size.availSize);
    EXPECT_GE(size.totalSize, size.freeSize);
    EXPECT_EQ(mmGetDiskFreeSpace("/nonexistent/osal2", &size), MM_FAILED);
    EXPECT_EQ(mmGetDiskFreeSpace(nullptr, &size), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetDiskFreeSpace("/", nullptr), MM_INVALID_PARAM);
}

TEST(SysInfoTest, ErrorTextsAndTokens)
{
    char buf[64];
    EXPECT_STREQ(mmGetErrorFormatMessage(ENOENT, buf, sizeof(buf)), "No such file or directory");
    EXPECT_EQ(mmGetErrorFormatMessage(ENOENT, nullptr, 64), nullptr);
    EXPECT_EQ(mmGetErrorFormatMessage(ENOENT, buf, 0), nullptr);
    // An unknown error number still gives some text, not null; only a missing or empty buffer does
    // that.
    EXPECT_NE(mmGetErrorFormatMessage(99999, buf, sizeof(buf)), nullptr);

    // A writable array, because splitting puts terminators into the text itself.
    char text[] = "a,b,,c";
    char *save = nullptr;
    std::vector<std::string> tokens;
    // The first call passes the text and the later ones null, going on from the place kept in
    // save. The two adjacent commas yield no empty token.
    for (char *t = mmStrTokR(text, ",", &save); t != nullptr; t = mmStrTokR(nullptr, ",", &save)) {
        tokens.emplace_back(t);
    }
    EXPECT_EQ(tokens, (std::vector<std::string> {"a", "b", "c"}));
    char other[] = "x y";
    EXPECT_EQ(mmStrTokR(other, nullptr, &save), nullptr);
    EXPECT_EQ(mmStrTokR(other, " ", nullptr), nullptr);
}

TEST(OptionTest, GetOptLongTable)
{
    // The long name option returns 'N' while the short one is 'n', so the steps below can tell
    // which was parsed.
    const mmStructOption longOpts[] = {
        {"name", required_argument, nullptr, 'N'},
        {"count", required_argument, nullptr, 'c'},
        {"verbose", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<std::string> args = {"prog", "-v", "file", "--name", "x", "--count=3",
                                     "-n", "5", "-z", "--bogus"};
    // These pointers lead into the strings of args, which must stay unchanged while argv is in
    // use. The parser reorders the pointers, not the strings.
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // A null arg means the option's argument is not checked, and a longIndex of -1 means a short
    // option, which leaves the index untouched.
    struct Step {
        int32_t result;
        const char *arg;
        int32_t longIndex;
    };
    const Step steps[] = {
        {'v', nullptr, -1}, {'N', "x", 0}, {'c', "3", 1}, {'n', "5", -1}, {'?', nullptr, -1},
        {'?', nullptr, -1}, {-1, nullptr, -1},
    };
    mmSetOptInd(0);  // a full restart of the parser
    mmSetOptErr(0);  // quiet about -z and --bogus
    int32_t argc = static_cast<int32_t>(args.size());
    for (const Step &s : steps) {
        // Reset on every round, so that an index left from an earlier long option can't pass for
        // this one.
        int32_t index = -1;
        int32_t r = mmGetOptLong(argc, argv.data(), "vn:", longOpts, &index);
        ASSERT_EQ(r, s.result);
        if (s.arg != nullptr) {
            EXPECT_STREQ(mmGetOptArg(), s.arg);
        }
        if (r != '?' && r != -1) {
            EXPECT_EQ(index, s.longIndex);
        }
        // An unknown short option leaves its letter to be read, while an unknown long one such as
        // --bogus leaves 0, so only -z is compared.
        if (r == '?' && mmGetOptOpt() != 0) {
            EXPECT_EQ(mmGetOptOpt(), 'z');
        }
    }
    // The operand was moved behind the options.
    ASSERT_EQ(mmGetOptInd(), argc - 1);
    // There are 10 arguments, so parsing stops at index 9, where "file" now stands after being
    // moved from index 2.
    EXPECT_STREQ(argv[static_cast<size_t>(mmGetOptInd())], "file");
    EXPECT_EQ(mmGetOptErr(), 0);
    // The parser's settings are global to the process, so error messages are turned back on for
    // later tests.
    mmSetOptErr(1);
}

TEST(OptionTest, ShortOptionsAndSetters)
{
    std::vector<std::string> args = {"prog", "-a", "-b", "val", "rest"};
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Needed because the parser keeps its position between calls, including one left by another
    // test.
    mmSetOptInd(0);
    EXPECT_EQ(mmGetOpt(5, argv.data(), "ab:"), 'a');
    EXPECT_EQ(mmGetOpt(5, argv.data(), "ab:"), 'b');
    EXPECT_STREQ(mmGetOptArg(), "val");
    EXPECT_EQ(mmGetOpt(5, argv.data(), "ab:"), -1);
    // The first four entries are used up: the program name, -a, -b and its value. Index 4 is
    // "rest".
    EXPECT_EQ(mmGetOptInd(), 4);

    char text[] = "set";
    mmSetOptArg(text);
    // Compares pointers, not text: the setter keeps the address it was given, so the buffer has to
    // outlive its use.
    EXPECT_EQ(mmGetOptArg(), text);
    mmSetOpOpt('q');
    EXPECT_EQ(mmGetOptOpt(), 'q');
    mmSetOptInd(1);
    EXPECT_EQ(mmGetOptInd(), 1);
}

TEST(DlTest, LoadsALibraryAndFindsItsSymbol)
{
    const std::string lib = testsupport::BuiltLibrary("libosal_libdl_probe.so");
    void *handle = mmDlopen(lib.c_str(), RTLD_LAZY);
    ASSERT_NE(handle, nullptr) << mmDlerror();
    using Answer = int (*)();
    // The symbol comes back as an untyped pointer, so the cast has to match the function's real
    // signature; nothing checks it.
    auto answer = reinterpret_cast<Answer>(mmDlsym(handle, "DlProbeAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    EXPECT_EQ(mmDlsym(handle, "NoSuchSymbolHere"), nullptr);
    // Taken right after the failed lookup, because the message describes the latest error and a
    // further call may replace it.
    const char *err = mmDlerror();
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::string(err).find("NoSuchSymbolHere"), std::string::npos);
    EXPECT_EQ(mmDlsym(handle, nullptr), nullptr);
    EXPECT_EQ(mmDlclose(handle), 0);

    void *global = mmDlopen(lib.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(mmDlclose(global), 0);
}

TEST(DlTest, FailuresAreReported)
{
    EXPECT_EQ(mmDlopen("/nonexistent/libosal-none.so", RTLD_LAZY), nullptr);
    const char *err = mmDlerror();
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::string(err).find("libosal-none.so"), std::string::npos);
    // Reading the message clears it, so a caller that needs it twice has to keep its own copy.
    EXPECT_EQ(mmDlerror(), nullptr);  // read once
    EXPECT_NE(mmDlclose(nullptr), 0);
}

}  // namespace
