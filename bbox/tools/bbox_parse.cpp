// bbox_parse: runs one black-box parser on an image file, the way the dump
// does after reading a device area, and writes the texts below OUTDIR.
//
//   bbox_parse KIND IMAGE OUTDIR [NUMBER]
//
// KIND: rdr (black-box DDR image), hdr (HDR snapshot), klog (kernel log
// area), ap (OS area alone, into OUTDIR), mntn, log, ylog, cdr-min,
// cdr-full (NUMBER is the table type), module (NUMBER is the core id),
// table (NUMBER is the table type, run into OUTDIR itself).
// The dump log goes to standard output. Exit 0 when the parser answered
// 0 and every text was written, 1 when it failed or an output could not be
// written, 2 for a bad command line or an unreadable image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bbox_ap.h"
#include "bbox_fs.h"
#include "bbox_log.h"
#include "bbox_plaintext.h"
#include "bbox_rdr.h"

namespace {

// Larger than any area a device keeps (the largest, the CDR area, is 5 MiB).
constexpr uint64_t kImageMax = 256ULL * 1024 * 1024;

using Entry = int32_t (*)(uint32_t type, char *data, uint32_t len, const char *path);

struct Kind {
    const char *name;
    Entry entry;
    bool needsNumber;
};

int32_t RunAp(uint32_t, char *data, uint32_t len, const char *path)
{
    BboxDdrdumpAp(data, len, path);
    return 0;
}

int32_t RunModule(uint32_t core, char *data, uint32_t len, const char *path)
{
    return BboxDdrdumpModule(static_cast<uint8_t>(core), data, len, path);
}

int32_t RunTableKind(uint32_t type, char *data, uint32_t len, const char *path)
{
    return BboxPlaintextData(path, type, data, len);
}

const Kind kKinds[] = {
    {"rdr", BboxParseBboxDdrData, false},   {"hdr", BboxParseHdrData, false},
    {"klog", BboxParseKlogData, false},     {"ap", RunAp, false},
    {"mntn", BboxParseDdrMntnData, true},   {"log", BboxParseLogData, true},
    {"ylog", BboxParseYlogData, true},      {"cdr-min", BboxParseCdrMinData, true},
    {"cdr-full", BboxParseCdrFullData, true}, {"module", RunModule, true},
    {"table", RunTableKind, true},
};

void PrintUsage(FILE *to)
{
    std::fprintf(to,
                 "usage: bbox_parse KIND IMAGE OUTDIR [NUMBER]\n"
                 "  KIND: rdr, hdr, klog, ap, mntn, log, ylog, cdr-min, cdr-full, module, table\n"
                 "  NUMBER: the table type (mntn, log, ylog, cdr-min, cdr-full, table) or the core id (module)\n");
}

int Usage()
{
    PrintUsage(stderr);
    return 2;
}

bool ParseNumber(const char *text, uint32_t *out)
{
    errno = 0;
    char *end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > UINT32_MAX) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// The image and one zero byte behind it (the parsers take a writable
// buffer; an empty image still has an address), read once into a buffer of
// that final size.
struct ImageBuf {
    std::unique_ptr<char[]> bytes;
    uint32_t len = 0;
};

bool ReadImage(const char *path, ImageBuf *image)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "bbox_parse: %s: not a readable file\n", path);
        if (fd >= 0) {
            (void)close(fd);
        }
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kImageMax) {
        std::fprintf(stderr, "bbox_parse: %s: larger than %llu bytes\n", path,
                     static_cast<unsigned long long>(kImageMax));
        (void)close(fd);
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    image->bytes.reset(new (std::nothrow) char[size + 1]());
    size_t got = 0;
    while (image->bytes != nullptr && got < size) {
        ssize_t n = read(fd, image->bytes.get() + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    (void)close(fd);
    if (image->bytes == nullptr || got != size) {
        std::fprintf(stderr, "bbox_parse: %s: read failed\n", path);
        return false;
    }
    image->len = static_cast<uint32_t>(size);
    return true;
}

// OUTDIR is the operator's: the links on the way to it are followed here,
// once, so that the parsers' own walk below it, which refuses every link,
// starts from a path without any.
std::string ResolveOutDir(const char *outDir)
{
    std::string rest;
    std::string head(outDir);
    while (!head.empty()) {
        char resolved[PATH_MAX];
        if (realpath(head.c_str(), resolved) != nullptr) {
            return std::string(resolved) + rest;
        }
        size_t slash = head.find_last_of('/');
        if (slash == std::string::npos) {
            char cwd[PATH_MAX];
            return getcwd(cwd, sizeof(cwd)) != nullptr ? std::string(cwd) + "/" + head + rest : std::string(outDir);
        }
        rest = head.substr(slash) + rest;
        head.resize(slash);
    }
    return rest.empty() ? std::string(outDir) : rest;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc < 4 || argc > 5) {
        return Usage();
    }
    const Kind *kind = nullptr;
    for (const Kind &k : kKinds) {
        if (std::strcmp(k.name, argv[1]) == 0) {
            kind = &k;
        }
    }
    uint32_t number = 0;
    if (kind == nullptr || kind->needsNumber != (argc == 5) || (argc == 5 && !ParseNumber(argv[4], &number))) {
        return Usage();
    }
    ImageBuf image;
    if (!ReadImage(argv[2], &image)) {
        return 2;
    }
    BboxDumpLogSetLogConfig(1, BBOX_LOG_INFO);
    std::string outDir = ResolveOutDir(argv[3]);
    if (BboxMkdirRecur(outDir.c_str()) != 0) {
        std::fprintf(stderr, "bbox_parse: %s: can not create the folder\n", argv[3]);
        return 2;
    }
    uint32_t lostBefore = BboxOutputFailures();
    int32_t ret = kind->entry(number, image.bytes.get(), image.len, outDir.c_str());
    // Some parsers log a text they could not write and still answer 0; an
    // output that is missing is a failure all the same.
    return ret == 0 && BboxOutputFailures() == lostBefore ? 0 : 1;
}
