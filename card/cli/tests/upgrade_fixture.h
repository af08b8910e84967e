// Signed MCU upgrade files for the tests, made with the openssl command line
// from the CMS library's generated test PKI (whose roots A and B are the
// trust anchors npuctl is built with): signed firmware images, gzip'ed tar
// records and packages of records.
#ifndef CARD_CLI_TESTS_UPGRADE_FIXTURE_H
#define CARD_CLI_TESTS_UPGRADE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace upgrade_test {

inline std::string PkiPath(const std::string &name)
{
    return testsupport::BuiltPath("share/cms-test-pki/" + name);
}

inline std::string ReadPath(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CRL inputs as a package carries them: the root's CRL, the CA's CRL and the
// CA certificate, DER one after the other.
inline std::string CrlBlock(const std::string &hierarchy, const std::string &caCrl = "")
{
    const std::string &h = hierarchy;
    return ReadPath(PkiPath("root" + h + ".crl.der")) +
           ReadPath(PkiPath(caCrl.empty() ? "ca" + h + ".crl.der" : caCrl)) + ReadPath(PkiPath("ca" + h + ".der"));
}

// The digest of a file as `openssl dgst -<md> -binary` gives it.
inline std::string OpensslDigest(const std::string &md, const std::string &path)
{
    auto r = testsupport::RunProgram({"/usr/bin/openssl", "dgst", "-" + md, "-binary", path});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

// A firmware-like payload of n bytes.
inline std::string Firmware(size_t n, int seed = 1)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7 + i / 253) & 0xff);
    }
    return bytes;
}

// One upgrade record: a 549-byte header (length at 297, name at 301) and
// its data.
inline std::string Record(const std::string &name, const std::string &data)
{
    std::string header(549, '\0');
    uint32_t len = static_cast<uint32_t>(data.size());
    for (int b = 0; b < 4; ++b) {
        header[297 + b] = static_cast<char>(len >> (8 * b));
    }
    header.replace(301, name.size(), name);
    return header + data;
}

// Builds files in a scratch folder of the host tree (outside what npuctl
// looks at).
class PackageMaker {
public:
    explicit PackageMaker(const testsupport::Sysroot &root) : root_(root) {}

    std::string Path(const std::string &name) const { return root_.Path("/work/" + name); }

    // A signed upgrade file around `payload`: hierarchy "A" or "B", a CRL
    // block (empty: none), the digest algorithm of the file list and lines
    // the list holds before its entry.
    std::string Sign(const std::string &payload, const std::string &crl, const std::string &hierarchy = "A",
                     const std::string &md = "sha256", const std::string &listLines = "")
    {
        const std::string n = std::to_string(counter_++);
        root_.WriteFile("/work/payload." + n, payload);
        std::string crlArg = "-";
        if (!crl.empty()) {
            root_.WriteFile("/work/crl." + n, crl);
            crlArg = Path("crl." + n);
        }
        std::vector<std::string> argv{"/bin/bash",
                                      testsupport::SourcePath("card/cli/tests/pki/sign-upgrade-file.sh"),
                                      testsupport::BuiltPath("share/cms-test-pki"),
                                      testsupport::BuiltProgram("cms_pki_helper"),
                                      hierarchy,
                                      Path("payload." + n),
                                      crlArg,
                                      Path("signed." + n),
                                      md};
        if (!listLines.empty()) {
            root_.WriteFile("/work/lines." + n, listLines);
            argv.push_back(Path("lines." + n));
        }
        auto r = testsupport::RunProgram(argv);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        return root_.ReadFile("/work/signed." + n);
    }

    // A gzip'ed tar archive of the files (name, content) at its top.
    std::string TarGz(const std::vector<std::pair<std::string, std::string>> &files)
    {
        const std::string dir = "/work/tar." + std::to_string(counter_++);
        std::vector<std::string> argv{"/bin/tar", "-czf", root_.Path(dir + ".tgz"), "-C", root_.Path(dir)};
        for (const auto &f : files) {
            root_.WriteFile(dir + "/" + f.first, f.second);
            argv.push_back(f.first);
        }
        auto r = testsupport::RunProgram(argv);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        return root_.ReadFile(dir + ".tgz");
    }

    // A package: signed around the 44-byte payload head and the records.
    std::string Package(const std::vector<std::string> &records, const std::string &crl,
                        const std::string &hierarchy = "A")
    {
        std::string payload(44, 'H');
        for (const std::string &r : records) {
            payload += r;
        }
        return Sign(payload, crl, hierarchy);
    }

private:
    const testsupport::Sysroot &root_;
    int counter_ = 0;
};

}  // namespace upgrade_test

#endif
