// The chip's TLS identity and the host's key-management agent: key-manage
// (the agent service's state from the driver's configuration script),
// tls-csr-get (a signing request for a subject typed by the operator,
// stored under /run/csr), tls-cert, tls-cert-period and rootkey.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "boundsafe.h"
#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "seam/sysroot.h"
#include "vcmi_dir.h"
#include "vcmi_file.h"

namespace {

// Answers certificate and key queries, mostly by fixed-layout byte records exchanged with the chip
// through vcmi_get_device_info. A signing request goes through the longest path: the chip is
// checked and probed, the operator's line is split into five fields, the fields are sent in the
// buffer that also receives the answer, and the CSR bytes are written to a file. The certificate
// query reads its record by offset and prints text fields that may lack a terminator. Key
// management differs in that it runs a host script and turns its two results into words.
constexpr char kLogUnit[] = "npu_info";

constexpr unsigned int kCertMainCmd = 0x8003;
constexpr unsigned int kCsrSubCmd = 0;
constexpr unsigned int kCertSubCmd = 2;
constexpr unsigned int kCsrBufferLen = 2200;
// Offsets into the one buffer used for both directions. The five subject slots take bytes 0 to 79,
// the answer's length sits at 148 and its data starts at 152, so the longest CSR of 2048 bytes
// ends exactly at 2200.
constexpr size_t kCsrLengthOffset = 148;
constexpr size_t kCsrDataOffset = 152;
constexpr int kCsrMaxLen = 2048;
constexpr unsigned int kCertInfoLen = 280;
// Each text field runs up to the next offset: the start time has 32 bytes, the end time 176 and
// the common name the last 64 of the 280.
constexpr size_t kCertStartOffset = 8;
constexpr size_t kCertEndOffset = 40;
constexpr size_t kCertNameOffset = 216;
constexpr unsigned int kRootKeyPresent = 0xA5A55A5Au;
// Enough for the longest valid subject: 2 characters for the country, 4 times 15 for the rest and
// 4 separators make 66.
constexpr size_t kSubjectInputLen = 80;
constexpr size_t kSegmentLen = 16;  // 15 characters and a terminator
constexpr unsigned int kSegments = 5;
constexpr char kCsrDir[] = "/run/csr";
constexpr char kCsrDirName[] = "csr";

static_assert(kCsrDataOffset + kCsrMaxLen <= kCsrBufferLen, "the answer area holds the longest CSR");
static_assert(kSegments * kSegmentLen <= kCsrLengthOffset, "the subject lies before the answer");

const char *const kSegmentNames[kSegments] = {"country_name", "province_name", "city_name", "organization_name",
                                              "department_name"};

// Both tables are indexed by the script's result, so 0 must stay the positive word and 1 the
// negative one.
const char *const kAutoStartTexts[] = {"Enable", "Disable"};
const char *const kRunningTexts[] = {"Running", "Stop"};

// The certificate types: egret and finch chips, on the pair-card family
// only chip 0. `needNpu` also asks for an NPU chip id.
int CertSupport(const npu_cmd_context *ctx, bool needNpu)
{
    if (!npu_chip_is(NPU_CHIP_EGRET) && !npu_chip_is(NPU_CHIP_FINCH)) {
        return NPU_ERR_NOT_SUPPORT;
    }
    if (needNpu && npu_check_npu_chip_id(ctx->card_id, ctx->chip_id) != NPU_OK) {
        return NPU_ERR_NOT_SUPPORT;
    }
    // This test comes last, so on a pair card a chip other than 0 is logged only if it has passed
    // the tests above.
    if (vcmi_is_pair_card_family() && ctx->chip_id != 0) {
        NPU_LOG_OP("The Borea 630N Pair card is only supported on chip 0.");
        return NPU_ERR_NOT_SUPPORT;
    }
    return NPU_OK;
}

bool TwoUpperCase(const char *text)
{
    return std::strlen(text) == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

// Reads the subject line; -9005 once standard input has ended.
int ReadSubjectLine(char *line, size_t size)
{
    std::puts("Enter country_name|province_name|city_name|organization_name|department_name.");
    std::puts("Example: CN|Zhejiang|Hangzhou|Zentra|NPU");
    std::fflush(stdout);
    while (gets_s(line, size - 1) == nullptr) {
        // Without this test a closed or failing input would make the loop ask forever, as gets_s
        // would go on returning null. Other failures, such as an overlong line, lead to a new try.
        if (std::feof(stdin) || std::ferror(stdin)) {
            NPU_LOG_ERR("standard input ended before the csr subject was read.");
            return NPU_ERR_INTERNAL;
        }
        std::puts("Invalid. Input it again.");
    }
    return NPU_OK;
}

// The answer's CSR bytes into /run/csr/cert_type_PKI2.0_tls_<card>_<chip>.csr
// (mode 0644). The folder is reached from /run by descriptor (made 0700
// when missing; a link, FIFO or file in its place is refused) and the file
// is opened in it by name: neither is ever reached through a link.
int CsrWrite(const npu_cmd_context *ctx, const unsigned char *data, size_t len)
{
    const std::string run = zentra::SysPath("/run");
    // An empty system path is turned into -1 so that it shares the failure branch with a folder
    // that cannot be opened.
    const int dir = run.empty() ? -1 : vcmi_dir_open_path(run.c_str(), kCsrDirName, VCMI_DIR_CREATE, 0700);
    if (dir < 0) {
        NPU_LOG_ERR("Creat path '%s' failed. errno is %d", kCsrDir, errno);
        return NPU_ERR_FILE;
    }
    char name[128];
    if (sprintf_s(name, sizeof(name), "cert_type_PKI2.0_tls_%d_%d.csr", ctx->card_id, ctx->chip_id) < 0) {
        (void)close(dir);
        return NPU_ERR_COPY;
    }
    // Opening truncates the file, so an earlier CSR for the same card and chip is gone even if the
    // write below fails. The folder descriptor can be closed straight after, since the file's own
    // descriptor does not depend on it.
    int fd = vcmi_open_regular_at(dir, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)close(dir);
    if (fd < 0) {
        NPU_LOG_ERR("Creat path '%s/%s' failed.", kCsrDir, name);
        return NPU_ERR_FILE;
    }
    int ret = NPU_OK;
    // The mode given at open is reduced by the umask and ignored for an existing file. With a
    // umask of 077 a new file would get 0600; this call makes it 0644 in both cases.
    if (fchmod(fd, 0644) != 0) {
        ret = NPU_ERR_FILE;
    } else if (lseek(fd, 0, SEEK_SET) != 0) {
        ret = NPU_ERR_MEMORY;
    } else {
        ssize_t n = write(fd, data, len);
        // A short write counts as a failure and is not continued. A length of 0 fails here too,
        // because write then returns 0.
        if (n <= 0 || static_cast<size_t>(n) != len) {
            NPU_LOG_ERR("Call fwrite failed.");
            ret = NPU_ERR_FILE;
        }
    }
    // close can report a late write error, so its result counts, but it does not replace an
    // earlier error.
    if (close(fd) != 0 && ret == NPU_OK) {
        ret = NPU_ERR_FILE;
    }
    return ret;
}

// A bounded text field of an answer: at most `len` bytes, up to its end.
int FieldLen(const unsigned char *record, size_t offset, size_t len)
{
    return static_cast<int>(strnlen(reinterpret_cast<const char *>(record + offset), len));
}

// Takes the next segment of the line and stores it in fields[index]. The first call passes the
// text, later ones null, and state carries the position between them. As strtok_s skips repeated
// separators, "CN||Hangzhou|Zentra|NPU" puts Hangzhou in the second field and fails at
// department_name, where no segment is left.
int csr_name_segment_operate(char *text, char fields[][kSegmentLen], char **state, unsigned int index)
{
    const char *name = kSegmentNames[index];
    char *segment = strtok_s(text, "|", state);
    if (segment == nullptr || std::strlen(segment) == 0 || std::strlen(segment) >= kSegmentLen) {
        std::printf("Invalid name length of %s. Enter 1 to 15 characters.\n", name);
        return NPU_ERR_PARAM;
    }
    // Only the country has this extra rule: "CHN" passes the length test above and is refused
    // here.
    if (index == 0 && !TwoUpperCase(segment)) {
        std::printf("Invalid name length of %s. Enter two uppercase characters.\n", "country_name");
        return NPU_ERR_PARAM;
    }
    if (strcpy_s(fields[index], kSegmentLen, segment) != 0) {
        NPU_LOG_ERR("copy of %s failed.", name);
        return NPU_ERR_MEMORY;
    }
    return NPU_OK;
}

}  // namespace

int show_key_manage_info(npu_cmd_context *ctx)
{
    char script[NPU_REAL_PATH_LEN] = {0};
    int ret = npu_get_key_manage_path(script, sizeof(script));
    if (ret != NPU_OK) {
        NPU_LOG_ERR("npu_get_key_manage_path failed. err is %d", ret);
        return ret;
    }
    // The words are writable arrays because the argument vector holds char pointers, to which
    // string literals cannot be bound. The null entry ends each vector.
    char keyagent[] = "keyagent";
    char cfgstatus[] = "cfgstatus";
    char runstatus[] = "runstatus";
    char *const cfgArgs[] = {script, keyagent, cfgstatus, nullptr};
    char *const runArgs[] = {script, keyagent, runstatus, nullptr};
    const int autoStart = npu_run_silent(cfgArgs);
    const int running = npu_run_silent(runArgs);
    // Both results must be 0 or 1 before either is used as an index. If one is outside that range,
    // neither line is printed, and the handler still returns OK.
    if ((autoStart == 0 || autoStart == 1) && (running == 0 || running == 1)) {
        std::printf("\t%-30s : %s\n", "service auto startup", kAutoStartTexts[autoStart]);
        std::printf("\t%-30s : %s\n", "service running status", kRunningTexts[running]);
    } else {
        NPU_LOG_ERR("key manage status unknown. cfgstatus %d, runstatus %d", autoStart, running);
        std::printf("Failed to query \"%s\" result.\n", ctx->type_name);
    }
    return NPU_OK;
}

// Whether the chip's certificate interface answers at all, asked with the
// certificate record before the operator is asked for a subject: a chip
// without a certificate still answers (with a file error), one without the
// interface does not.
int CertInterfaceAnswers(const npu_cmd_context *ctx)
{
    unsigned char record[kCertInfoLen] = {0};
    unsigned int size = sizeof(record);
    int ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kCertMainCmd, kCertSubCmd, record, &size);
    // Only a not-supported answer stops the caller. Other errors count as an answer, and the
    // record itself is thrown away.
    if (ret != VCMI_OK && npu_convert_vcmi_errcode(ret) == NPU_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("Failed to get %s. err is %d.", ctx->type_name, ret);
        return NPU_ERR_NOT_SUPPORT;
    }
    return NPU_OK;
}

// Gets one CSR from the chip and stores it. The order matters: support and interface are checked
// before the operator has to type, and all five fields must be valid before anything is sent.
int show_csr_info(npu_cmd_context *ctx)
{
    int ret = CertSupport(ctx, true);
    if (ret != NPU_OK) {
        return ret;
    }
    if ((ret = CertInterfaceAnswers(ctx)) != NPU_OK) {
        return ret;
    }
    std::unique_ptr<char[]> line(new (std::nothrow) char[kSubjectInputLen]());
    char fields[kSegments][kSegmentLen] = {};
    if (!line) {
        NPU_LOG_ERR("Call calloc failed.");
        ret = NPU_ERR_MEMORY;
    } else {
        ret = ReadSubjectLine(line.get(), kSubjectInputLen);
    }
    char *state = nullptr;
    // The loop does not start after a failed allocation or read, so a null line never reaches the
    // splitting. The first bad field ends it.
    for (unsigned int i = 0; ret == NPU_OK && i < kSegments; ++i) {
        ret = csr_name_segment_operate(i == 0 ? line.get() : nullptr, fields, &state, i);
    }
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Failed to input csr info. err is %d.", ret);
        return ret;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCsrBufferLen]());
    if (!buffer) {
        return NPU_ERR_MEMORY;
    }
    for (unsigned int i = 0; i < kSegments; ++i) {
        // Copies whole 16-byte slots, terminator included, so the fields sit at fixed places:
        // country at 0, province at 16 and department at 64.
        std::memcpy(buffer.get() + i * kSegmentLen, fields[i], kSegmentLen);
    }
    unsigned int size = kCsrBufferLen;
    ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kCertMainCmd, kCsrSubCmd, buffer.get(), &size);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to get %s. err is %d.", ctx->type_name, ret);
        return npu_convert_vcmi_errcode(ret);
    }
    int32_t length = 0;
    std::memcpy(&length, buffer.get() + kCsrLengthOffset, sizeof(length));
    // The length comes from the chip and is checked while still signed; a -1 cast to size_t would
    // become a huge count, and more than 2048 would read past the buffer.
    if (length < 0 || length > kCsrMaxLen) {
        NPU_LOG_ERR("Failed to get %s. csr length %d is out of range.", ctx->type_name, length);
        return NPU_ERR_INTERNAL;
    }
    ret = CsrWrite(ctx, buffer.get() + kCsrDataOffset, static_cast<size_t>(length));
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Failed to write %s file. err is %d.", ctx->type_name, ret);
    }
    return ret;
}

int npu_chip_tls_csr_get(npu_cmd_context *ctx)
{
    int ret = show_csr_info(ctx);
    if (ret == NPU_OK) {
        std::printf("\t%-30s : The tls csr file of the chip is obtained successfully.\n", "Message");
    }
    return ret;
}

int show_cert_info(npu_cmd_context *ctx)
{
    int ret = CertSupport(ctx, true);
    if (ret != NPU_OK) {
        return ret;
    }
    unsigned char record[kCertInfoLen] = {0};
    unsigned int size = sizeof(record);
    ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kCertMainCmd, kCertSubCmd, record, &size);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to get %s. err is %d.", ctx->type_name, ret);
        ret = npu_convert_vcmi_errcode(ret);
        // The file error is how the chip says it has no certificate. That is a valid answer to the
        // query, so it prints a message and returns OK.
        if (ret == NPU_ERR_FILE) {
            std::puts("The certificate does not exist.");
            return NPU_OK;
        }
        return ret;
    }
    uint32_t alarm = 0;
    std::memcpy(&alarm, record, sizeof(alarm));
    std::printf("\t%-30s : %u\n", "Alarm status", alarm);
    // The two time lines add no newline of their own, unlike the common name, so a line break
    // after them can only come from the field's text.
    std::printf("\t%-30s : %.*s", "Start time", FieldLen(record, kCertStartOffset, kCertEndOffset - kCertStartOffset),
                reinterpret_cast<const char *>(record + kCertStartOffset));
    std::printf("\t%-30s : %.*s", "End time", FieldLen(record, kCertEndOffset, kCertNameOffset - kCertEndOffset),
                reinterpret_cast<const char *>(record + kCertEndOffset));
    std::printf("\t%-30s : %.*s\n", "Common name", FieldLen(record, kCertNameOffset, kCertInfoLen - kCertNameOffset),
                reinterpret_cast<const char *>(record + kCertNameOffset));
    return NPU_OK;
}

int show_tls_cert_period_info(npu_cmd_context *ctx)
{
    // CertSupport makes the same chip test but refuses without a log entry; asking first gets the
    // refusal logged.
    if (!npu_chip_is(NPU_CHIP_EGRET) && !npu_chip_is(NPU_CHIP_FINCH)) {
        NPU_LOG_ERR("Only support zentraegret and zentrafinch.");
        return NPU_ERR_NOT_SUPPORT;
    }
    // With false the NPU chip id test is skipped, while the pair-card rule still applies.
    int ret = CertSupport(ctx, false);
    if (ret != NPU_OK) {
        return ret;
    }
    // The setting is a single byte, so the period lies between 0 and 255 days.
    unsigned char days = 0;
    ret = vcmi_get_user_config(ctx->card_id, ctx->chip_id, "cert_expired_threshold", 1, &days);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_user_config", ret);
    }
    std::printf("\t%-30s : %u days\n", "Certificate validity period", days);
    return NPU_OK;
}

int show_tls_rootkey_info(npu_cmd_context *ctx)
{
    if (!npu_chip_is(NPU_CHIP_EGRET)) {
        NPU_LOG_ERR("Only support Borea R6.");
        return NPU_ERR_NOT_SUPPORT;
    }
    unsigned int status = 0;
    int ret = vcmi_get_rootkey_status(ctx->card_id, ctx->chip_id, 0, &status);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_rootkey_status", ret);
    }
    // Only an exact match counts as support; 0 and other values print Not Support.
    std::printf("\t%-30s : %s\n", "Rootkey-Support Status", status == kRootKeyPresent ? "Support" : "Not Support");
    return NPU_OK;
}
