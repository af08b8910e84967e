/*
 * Converts a binary crash image into a text report beside it and deletes the image after success.
 * TraceStackParse checks and resolves the path; TraceParseBinFile then loads the fixed-size part,
 * checks its head and opens the report. TraceStackReportWrite prints the process, register and
 * thread sections, and any bytes that follow the fixed part are copied behind them unchanged.
 * Fields are read by offset through ImageReader, while ReportWriter remembers a failed write so
 * that the sections need not check each one.
 */
#include "trace_stackcore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "seam/run.h"
#include "seam/sysroot.h"
#include "zdiag_utils.h"
#include "ztrace.h"

namespace {

// Includes the terminator, hence the limit of 1023 characters per piece.
constexpr size_t kPieceSize = 1024;
constexpr size_t kCopyChunk = 1024;
constexpr const char *kBinSuffix = ".bin";
constexpr const char *kTxtSuffix = ".txt";
constexpr mode_t kReportMode = 0640;

// Console lines of the parser: only levels above 16 reach standard output,
// so in this configuration every line stays silent.
enum ConsoleLevel { kConsoleInfo = 1, kConsoleWarn = 2, kConsoleError = 3, kConsoleRun = 16 };
constexpr int kConsoleThreshold = 16;

void Console(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Console(int level, const char *fmt, ...)
{
    if (level <= kConsoleThreshold) {
        return;
    }
    char text[4096];
    va_list args;
    va_start(args, fmt);
    int ret = vsnprintf_s(text, sizeof text, sizeof text - 1, fmt, args);
    va_end(args);
    if (ret >= 0) {
        std::printf("%s%s\n", level == kConsoleRun ? "[RUN]" : "[INFO]", text);
        std::fflush(stdout);
    }
}

// Reads of the fixed layout: every field at its offset, texts within their size.
struct ImageReader {
    // Borrowed, not owned. Offsets are not checked here, so the buffer must hold the whole fixed
    // part of kScFileSize bytes.
    const uint8_t *base;

    template <typename T>
    T At(size_t offset) const
    {
        T v;
        // Copies the bytes instead of casting the pointer, so a field may sit at any alignment.
        // Values are taken in the byte order of the machine that runs the parser.
        std::memcpy(&v, base + offset, sizeof v);
        return v;
    }
    std::string Text(size_t offset, size_t size) const
    {
        const char *p = reinterpret_cast<const char *>(base + offset);
        // Stops at the first zero byte or at the field's size, so a text that fills its field
        // without a terminator does not run into the next one.
        return std::string(p, strnlen(p, size));
    }
};

// One formatted piece of the report (at most 1023 characters), written whole.
class ReportWriter {
public:
    explicit ReportWriter(int fd) : fd_(fd) {}
    bool ok() const { return ok_; }
    bool Piece(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[kPieceSize];
        va_list args;
        va_start(args, fmt);
        int ret = vsnprintf_s(text, sizeof text, sizeof text - 1, fmt, args);
        va_end(args);
        // A piece that cannot be formatted, for example because it is too long, is left out
        // entirely and does not clear ok_. Only failed writes do that.
        if (ret < 0) {
            Console(kConsoleError, "snprintf_s failed, ret = %d, errno = %d.", ret, errno);
            return false;
        }
        Raw(text, static_cast<size_t>(ret));
        return true;
    }
    void Raw(const void *data, size_t len)
    {
        // Empty data is skipped because TraceWrite rejects a length of 0, which would wrongly mark
        // the report as failed.
        if (len != 0 && TraceWrite(fd_, data, len) != 0) {
            ok_ = false;
        }
    }

private:
    int fd_;
    // Once false it stays false, so a single check at the end covers every write.
    bool ok_ = true;
};

std::string KernelLine()
{
    zentra::RunOptions opts;
    opts.capture = true;
    zentra::RunResult r = zentra::Run({zentra::SysPath("/bin/uname"), "-a"}, opts);
    // Keeps the first line together with its newline, because the format used in WriteProcess adds
    // none after the version.
    std::string line = r.output.substr(0, r.output.find('\n') == std::string::npos ? r.output.size()
                                                                                    : r.output.find('\n') + 1);
    if (line.size() > kPieceSize - 1) {
        line.resize(kPieceSize - 1);
    }
    // An empty result tells WriteProcess to print "unknown"; a missing version does not fail the
    // report.
    if (!r.Succeeded() || line.empty()) {
        Console(kConsoleError, "get kernel version failed, errno=%d.", errno);
        return {};
    }
    return line;
}

void WriteProcess(const ImageReader &img, const std::string &kernel, ReportWriter &w)
{
    // The numbers added to p below are byte offsets within the process record: pid at 256, tid at
    // 260, signal at 264, stack base at 280 and stack top at 288.
    const size_t p = kScProcessOffset;
    const std::string task = img.Text(p, kScTaskSize);
    (void)w.Piece("[process]\ncrash task:%s\ncrash pid:%d\ncrash tid:%d\ncrash stack base:0x%016lx\ncrash stack "
                  "top:0x%016lx\ncrash reason: signal %d\n",
                  task.c_str(), img.At<int32_t>(p + 256), img.At<int32_t>(p + 260),
                  static_cast<unsigned long>(img.At<uint64_t>(p + 280)),
                  static_cast<unsigned long>(img.At<uint64_t>(p + 288)), img.At<int32_t>(p + 264));
    if (kernel.empty()) {
        (void)w.Piece("kernel version: unknown\n");
    } else {
        (void)w.Piece("kernel version: %s", kernel.c_str());
    }
}

void WriteRegisters(const ImageReader &img, ReportWriter &w)
{
    unsigned long x[kScRegNum];
    for (uint32_t i = 0; i < kScRegNum; i++) {
        // Registers follow the stack bounds as 8-byte slots: slot 0 is at 296, slot 30 at 536 and
        // slot 31 at 544.
        x[i] = static_cast<unsigned long>(img.At<uint64_t>(kScProcessOffset + 296 + i * 8));
    }
    // x0..x29 in slots 0..29, lr in 30, sp in 31; the dumper leaves pc in 16.
    (void)w.Piece("crash registers:\n"
                  "    x0  0x%016lx  x1  0x%016lx  x2  0x%016lx  x3  0x%016lx\n"
                  "    x4  0x%016lx  x5  0x%016lx  x6  0x%016lx  x7  0x%016lx\n"
                  "    x8  0x%016lx  x9  0x%016lx  x10 0x%016lx  x11 0x%016lx\n"
                  "    x12 0x%016lx  x13 0x%016lx  x14 0x%016lx  x15 0x%016lx\n"
                  "    x16 0x%016lx  x17 0x%016lx  x18 0x%016lx  x19 0x%016lx\n"
                  "    x20 0x%016lx  x21 0x%016lx  x22 0x%016lx  x23 0x%016lx\n"
                  "    x24 0x%016lx  x25 0x%016lx  x26 0x%016lx  x27 0x%016lx\n"
                  "    x28 0x%016lx  x29 0x%016lx\n"
                  "    sp  0x%016lx  lr  0x%016lx  pc  0x%016lx\n\n",
                  x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8], x[9], x[10], x[11], x[12], x[13], x[14],
                  x[15], x[16], x[17], x[18], x[19], x[20], x[21], x[22], x[23], x[24], x[25], x[26], x[27], x[28],
                  x[29], x[31], x[30], x[16]);
}

void WriteThreads(const ImageReader &img, ReportWriter &w)
{
    if (!w.Piece("[stack]\n")) {
        return;
    }
    for (uint32_t t = 0; t < kScThreadNum; t++) {
        // Within a thread record the tid is at 0, the name at 4, the frame index at 20 and the
        // frame texts start at 24.
        const size_t at = kScThreadOffset + static_cast<size_t>(t) * kScThreadSize;
        const int32_t tid = img.At<int32_t>(at);
        // The thread table has a fixed number of records; the first one with tid 0 ends the used
        // part.
        if (tid == 0) {
            break;
        }
        const std::string name = img.Text(at + 4, kScThreadNameSize);
        if (!w.Piece("Thread %u (%d, %s)\n", t + 1, tid, name.c_str())) {
            return;
        }
        // Frames 0..layer within the 32 slots; a negative layer has none.
        const int32_t layer = img.At<int32_t>(at + 20);
        // The field holds the index of the last frame, not a count: 3 prints four frames, 40 is
        // cut to index 31, and -1 keeps the loop from running.
        const int32_t last = layer < 0 ? -1 : (layer >= static_cast<int32_t>(kScFrameNum) ? kScFrameNum - 1 : layer);
        for (int32_t f = 0; f <= last; f++) {
            const std::string frame = img.Text(at + 24 + static_cast<size_t>(f) * kScFrameSize, kScFrameSize);
            // Written raw, so the frame text is not limited to one piece and percent signs in it
            // have no effect.
            w.Raw(frame.data(), frame.size());
        }
        w.Raw("\n", 1);
    }
}

// Succeeds only if exactly len bytes arrive; an early end of file is a failure. It leaves the file
// position right behind them, where the copy loop in TraceParseBinFile goes on.
bool ReadWhole(int fd, uint8_t *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Opens the report for appending: never through a link, only a regular file.
int OpenReport(const std::string &path)
{
    // Appending keeps what an existing report already holds, so parsing the same image again adds
    // a second report behind the first.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kReportMode);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    // Checks the opened descriptor, not the path, so the result belongs to the file that will be
    // written. The mode is set again because the umask may have reduced it: 0640 under umask 077
    // is created as 0600.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, kReportMode) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives -2 if the image cannot be opened or is shorter than kScFileSize, and -1 for a lack of
// memory, a wrong head or a problem with the report.
TraStatus TraceParseBinFile(const char *path)
{
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Console(kConsoleError, "could not open file [%s]", path);
        return -2;
    }
    auto *image = static_cast<uint8_t *>(ZdiagMalloc(kScFileSize));
    if (image == nullptr) {
        Console(kConsoleError, "malloc failed.");
        close(in);
        return -1;
    }
    TraStatus result = 0;
    ImageReader img{image};
    const std::string bin = path;
    // Index where the suffix starts: "a/core.bin" has 10 characters, so 6, and the report becomes
    // "a/core.txt".
    const size_t dot = bin.ends_with(kBinSuffix) ? bin.size() - strlen(kBinSuffix) : std::string::npos;
    int out = -1;
    // The report is opened only after the image has been read and its head and name have passed,
    // so a bad image leaves no empty report behind.
    if (!ReadWhole(in, image, kScFileSize)) {
        Console(kConsoleError, "can not read data from file [%s]", path);
        result = -2;
    } else if (img.At<uint16_t>(0) != kScMagic || img.At<uint16_t>(2) != kScVersion) {
        Console(kConsoleError, "head check failed, magic=%x, version=%x.", img.At<uint16_t>(0), img.At<uint16_t>(2));
        result = -1;
    } else if (dot == std::string::npos) {
        Console(kConsoleError, "find string failed, path = %s.", path);
        result = -1;
    } else if ((out = OpenReport(bin.substr(0, dot) + kTxtSuffix)) < 0) {
        Console(kConsoleError, "could not open txt file[%s]", (bin.substr(0, dot) + kTxtSuffix).c_str());
        result = -1;
    } else {
        Console(kConsoleRun, "head check success, magic=%x, version=%x.", kScMagic, kScVersion);
        result = TraceStackReportWrite(image, KernelLine(), out);
        uint8_t chunk[kCopyChunk];
        ssize_t n;
        // Copies the remainder of the image file only if the formatted sections were written, and
        // stops at the first failed write.
        while (result == 0 && (n = read(in, chunk, sizeof chunk)) > 0) {
            result = TraceWrite(out, chunk, static_cast<size_t>(n)) == 0 ? 0 : -1;
        }
        close(out);
    }
    close(in);
    ZdiagFree(image);
    return result;
}

}  // namespace

// Writes all of data, continuing after short writes and interrupts. Bad arguments, including a
// length of 0, give -2.
TraStatus TraceWrite(int fd, const void *data, size_t len)
{
    if (fd < 0 || data == nullptr || len == 0) {
        return -2;
    }
    const auto *p = static_cast<const uint8_t *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure too, otherwise the loop could spin without progress.
        if (n <= 0) {
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// The image must hold kScFileSize bytes, and the descriptor stays open for the caller. All
// sections are attempted even after a failed write, which then shows in the result.
TraStatus TraceStackReportWrite(const uint8_t *image, const std::string &kernelLine, int fd)
{
    ImageReader img{image};
    ReportWriter w(fd);
    WriteProcess(img, kernelLine, w);
    WriteRegisters(img, w);
    WriteThreads(img, w);
    return w.ok() ? 0 : -1;
}

// The length is only range-checked; filePath itself is read up to its terminator, so it must have
// one.
TraStatus TraceStackParse(const char *filePath, uint32_t len)
{
    if (filePath == nullptr) {
        return -2;
    }
    Console(kConsoleRun, "start to parse bin file[%s]", filePath);
    if (len >= kScPathMax) {
        Console(kConsoleError, "path length [%u] bytes exceeds [%d] bytes", len, kScPathMax);
        return -2;
    }
    if (len == 0) {
        Console(kConsoleError, "path length is 0 bytes");
        return -2;
    }
    if (access(filePath, F_OK) != 0) {
        Console(kConsoleError, "input path does not exist [%s]", filePath);
        return -2;
    }
    const char *dot = strrchr(filePath, '.');
    // The comparison starts at the last dot, so "core.bin" passes while "core.bin.gz" and "core"
    // are refused.
    if (dot == nullptr || strcmp(dot, kBinSuffix) != 0) {
        Console(kConsoleError, "invalid path [%s]", filePath);
        return -2;
    }
    char resolved[kScPathMax] = {};
    if (TraceRealPath(filePath, resolved, sizeof resolved) != 0 && ZdiagGetErrorCode() != ENOENT) {
        Console(kConsoleError, "can not get realpath, path=%s, strerr=%s.", filePath, strerror(ZdiagGetErrorCode()));
        return -1;
    }
    TraStatus ret = TraceParseBinFile(resolved);
    // The image is removed only after a complete report, so a failed parse can be repeated.
    // Failing to remove it does not change the result.
    if (ret == 0 && remove(resolved) != 0) {
        Console(kConsoleWarn, "remove file [%s] failed", resolved);
    }
    return ret;
}

// C linkage and default visibility keep the symbol unmangled and exported for programs outside the
// library.
extern "C" __attribute__((visibility("default"))) TraStatus ZtraceStackcoreParse(const char *filePath, uint32_t len)
{
    return TraceStackParse(filePath, len);
}
