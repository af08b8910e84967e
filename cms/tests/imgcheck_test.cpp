// imgcheck run as a program under a test host tree: the four commands on
// images and CRL files of the test PKI, the anchor and layout retries, the
// operation log, and the argument and user checks.
#include <algorithm>
#include <filesystem>

#include "cms_fixture.h"
#include "testsupport/run_program.h"

using cmstest::Bytes;
using cmstest::Pki;

namespace {

// The word stored in the image is the block offset less this value: a body of 20000 bytes stores
// 3600, and 3600 + 16400 leads back to 20000.
constexpr uint32_t kBase = 16400;  // CMS block offset - the offset word

// Writes the lowest byte first, so 3600 (0x0E10) becomes 10 0E 00 00. There is no bounds check: at
// + 4 must not exceed the size of b.
void PutU32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Appends a 16-byte header, with the payload length in its last four bytes, and then the payload.
// A block size of 0 means no padding.
void Block(Bytes &image, const Bytes &payload, size_t blockSize)
{
    // The filler leaves the first 12 header bytes non-zero, so a reader that depended on them
    // being zero would show up.
    Bytes block(16 + payload.size(), 0xEE);
    PutU32(block, 12, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), block.begin() + 16);
    if (blockSize != 0) {
        // Pads with zeros up to the block size. It would also cut a payload that is too long while
        // the length word kept the full size: a block of 8192 has room for 8176 payload bytes.
        block.resize(blockSize, 0x00);
    }
    image.insert(image.end(), block.begin(), block.end());
}

// A signed image: a body of `bodySize` bytes holding the offset word and
// the magic, then the CMS block (8192 bytes for sign type 0, 16384 for 1),
// the ini block and the CRL block.
Bytes BuildImage(uint32_t signType, const Bytes &cms, const Bytes &ini, const Bytes &crl, uint32_t bodySize = 20000)
{
    // bodySize must be at least kBase, or the unsigned subtraction for the offset word wraps
    // round.
    Bytes image(bodySize);
    for (size_t i = 0; i < image.size(); i++) {
        image[i] = static_cast<uint8_t>(i * 7);
    }
    // The offset word and the magic go in after the fill loop, which would otherwise overwrite
    // them.
    PutU32(image, 1120, bodySize - kBase);
    const uint8_t magic[] = {0x55, 0xAA, 0x55, 0xAA, 0x34, 0x12, 0xCD, 0xAB};
    std::copy(std::begin(magic), std::end(magic), image.begin() + 1168);
    // With the default body, sign type 0 puts the CMS block at 20000, the ini block at 28192 and
    // the CRL block at 30240. For sign type 1 the last two move to 36384 and 38432.
    Block(image, cms, signType == 0 ? 8192 : 16384);
    Block(image, ini, 2048);
    Block(image, crl, 0);
    return image;
}

class ImgcheckTest : public cmstest::CmsTest {
protected:
    // The user check looks ids up in this file: 0 is root, 1000 is op, and other ids have no
    // entry.
    void SetUp() override
    {
        CmsTest::SetUp();
        root_.WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nop:x:1000:1000::/home/op:/bin/sh\n");
    }
    // Replaces a file of the same name and returns its path on the host, the form in which the
    // tests hand files to the program.
    std::string Put(const std::string &name, const Bytes &bytes)
    {
        root_.WriteFile("/data/" + name, std::string(bytes.begin(), bytes.end()));
        return root_.Path("/data/" + name);
    }
    std::string PutPki(const std::string &name)
    {
        return Put(name, Pki(name));
    }
    // Runs the real program with the test tree as its system root and uid as the simulated user.
    // The program path is put in front, so the argc it logs is one more than args.size().
    testsupport::ProgramResult Run(std::vector<std::string> args, const std::string &uid = "0")
    {
        args.insert(args.begin(), testsupport::BuiltProgram("imgcheck"));
        testsupport::ProgramOptions opts;
        opts.env = {"ZENTRA_SYSROOT=" + root_.Root(), "ZENTRA_SIM_UID=" + uid};
        return testsupport::RunProgram(args, opts);
    }
    // Moves on by one character after a match, so overlapping matches count separately. The whole
    // log is searched; call ClearLog first to count a single run.
    size_t Count(const std::string &text)
    {
        std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            n++;
        }
        return n;
    }
    std::string ImageA()
    {
        return Put("imageA.bin", BuildImage(0, Pki("iniA.der"), Pki("ini.txt"), Pki("crlA.pem")));
    }
};

TEST_F(ImgcheckTest, VerifiesImagesOfBothSignTypes)
{
    std::string crlA = PutPki("crlA.pem");
    auto r = Run({"3", crlA, ImageA()});
    EXPECT_EQ(r.exitStatus, 0) << Log();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Count("CHECK_TOOL: verify image file with input crl file. (image_path=\""), 1u);
    EXPECT_EQ(Count("zentra crl tool operation. (result=0x0)"), 1u);
    // An image of the first sign type has to pass under the first anchor, without a retry.
    EXPECT_EQ(Count("try change sign_type"), 0u);

    ClearLog();
    std::string crlB = PutPki("crlB.pem");
    // This image fits neither first guess. The layout for type 0 does not add up to the file size,
    // so the type 1 layout is tried, and the check under anchor 0 fails before the one under
    // anchor 1 succeeds. The log lines below follow these steps, and the result is still logged
    // once.
    std::string imageB = Put("imageB.bin", BuildImage(1, Pki("iniB.der"), Pki("ini.txt"), Pki("crlB.pem")));
    r = Run({"3", crlB, imageB});
    EXPECT_EQ(r.exitStatus, 0) << Log();
    EXPECT_GE(Count("CRL MINOR root "), 3u);
    EXPECT_GE(Count("is not equal to data size"), 1u);
    EXPECT_GE(Count("change sign type retry. after change. (sign_type=1;"), 1u);
    EXPECT_EQ(Count("Unable to verify_img_by_crl check, try change sign_type check again. (sign_type=0)"), 1u);
    EXPECT_EQ(Count("zentra crl tool operation. (result=0x0)"), 1u);
}

TEST_F(ImgcheckTest, RefusesATamperedIniBlock)
{
    Bytes ini = Pki("ini.txt");
    // Changes one bit of the signed text after signing; its length and the block layout stay
    // valid, so it is the signature check that must refuse it.
    ini[3] ^= 0x01;
    std::string image = Put("tampered.bin", BuildImage(0, Pki("iniA.der"), ini, Pki("crlA.pem")));
    auto r = Run({"3", PutPki("crlA.pem"), image});
    // An exit status keeps the low 8 bits, so a return value of -1 is seen here as 255.
    EXPECT_EQ(r.exitStatus, 255);
    // Under anchor 0 the content check fails; under anchor 1 the signature's
    // path does.
    EXPECT_EQ(Count("CHECK_TOOL: cms final failed \n\n"), 1u) << Log();
    EXPECT_EQ(Count("Unable to verify_img_by_crl check, try change sign_type check again. (sign_type=0)"), 1u);
    EXPECT_EQ(Count("verify_image_file failed. (ret="), 1u);
}

TEST_F(ImgcheckTest, ComparesCrlFiles)
{
    std::string older = PutPki("crlA.pem");
    std::string newer = PutPki("crlA.v2.pem");
    // Status 1 means the first file is newer, 2 the second, and 0 that they are equally new.
    // Swapping the arguments must swap 1 and 2.
    EXPECT_EQ(Run({"1", newer, older}).exitStatus, 1) << Log();
    EXPECT_EQ(Run({"1", older, newer}).exitStatus, 2) << Log();
    EXPECT_EQ(Run({"1", older, older}).exitStatus, 0) << Log();
    EXPECT_EQ(Run({"2", newer}).exitStatus, 0) << Log();
    // Three of the four runs above are command 1; command 2, which takes a single file, does not
    // write this line.
    EXPECT_EQ(Count("compare crl file's timestamp. (crl_path_1=\""), 3u);

    ClearLog();
    std::string broken = PutPki("crlA.nocert.pem");
    // Status 3 says that neither side is usable. Decoding is tried once for each of the two
    // anchors, hence two log lines of each kind and one line about the retry.
    EXPECT_EQ(Run({"2", broken}).exitStatus, 3);
    EXPECT_EQ(Count("Unable to update crl decode!\r\n\n"), 2u) << Log();
    EXPECT_EQ(Count("both crl error!"), 2u);
    EXPECT_EQ(Count("Unable to cmp_crl_validity check, try change sign_type check again. (sign_type=0)"), 1u);

    // Only the local file (2) is good: 4.
    EXPECT_EQ(Run({"1", broken, older}).exitStatus, 4) << Log();
    // A CRL file of the other hierarchy is good under the other anchor.
    std::string crlB = PutPki("crlB.pem");
    EXPECT_EQ(Run({"2", crlB}).exitStatus, 0) << Log();
}

TEST_F(ImgcheckTest, ExtractsTheCrlBlock)
{
    std::string out = Put("out.crl", Bytes{'o', 'l', 'd'});
    auto r = Run({"0", ImageA(), out});
    EXPECT_EQ(r.exitStatus, 0) << Log();
    const Bytes crl = Pki("crlA.pem");
    // The file must match the CRL payload exactly, so the 16-byte block header may not be written
    // with it.
    EXPECT_EQ(root_.ReadFile("/data/out.crl"), std::string(crl.begin(), crl.end()));
    // The output must exist already, and is never written through a link.
    EXPECT_EQ(Run({"0", ImageA(), root_.Path("/data/new.crl")}).exitStatus, 255);
    EXPECT_NE(Log().find("fopen failed. (out_path=\""), std::string::npos);
    // The link leads to a file that exists and was written just before, so the refusal is due to
    // the link and not to a missing target.
    std::filesystem::create_symlink(out, root_.Path("/data/link.crl"));
    EXPECT_EQ(Run({"0", ImageA(), root_.Path("/data/link.crl")}).exitStatus, 255);
}

struct LayoutCase {
    const char *name;
    uint32_t signType;
    size_t cutOrGrow;  // bytes appended to the file
    bool badMagic;
    // A marker more than a size: 0 leaves the block alone, 2049 is written as it stands, and 1
    // makes the test write a length of 0.
    uint32_t iniSize;
    const char *logText;
};

TEST_F(ImgcheckTest, RefusesBrokenLayouts)
{
    std::string crl = PutPki("crlA.pem");
    const LayoutCase cases[] = {
        {"no_magic", 0, 0, true, 0, "this image file do not have cms crl file."},
        {"size_fits_neither", 0, 3, false, 0, "size not valid."},
        {"ini_too_large", 0, 0, false, 2049, "Size invalid. (cms_size="},
        {"ini_empty", 0, 0, false, 1, "Size invalid. (cms_size="},
    };
    for (const LayoutCase &c : cases) {
        ClearLog();
        Bytes image = BuildImage(c.signType, Pki("iniA.der"), Pki("ini.txt"), Pki("crlA.pem"));
        if (c.badMagic) {
            image[1168] ^= 0xFF;
        }
        image.insert(image.end(), c.cutOrGrow, 0x00);
        if (c.iniSize == 2049) {
            // 28204 is the length word of the ini block: 20000 for the body, 8192 for the CMS
            // block and 12 into the header. 2049 is one more than the whole ini block holds.
            PutU32(image, 20000 + 8192 + 12, 2049);
        } else if (c.iniSize == 1) {
            PutU32(image, 20000 + 8192 + 12, 0);
        }
        Bytes out{'x'};
        // Written afresh for each case, so the check for "x" below shows that a refused image
        // leaves the output file untouched.
        std::string outPath = Put("out.bin", out);
        // The || binds tighter than ?:, so a bad magic or a bad ini size expects 255, and
        // size_fits_neither is the one case that expects 6.
        EXPECT_EQ(Run({"0", Put("broken.bin", image), outPath}).exitStatus, c.badMagic || c.iniSize ? 255 : 6)
            << c.name;
        EXPECT_NE(Log().find(c.logText), std::string::npos) << c.name << "\n" << Log();
        EXPECT_EQ(root_.ReadFile("/data/out.bin"), "x") << c.name;
    }
    // An offset word that puts the blocks past 2^32: the sum is refused,
    // not wrapped round to an offset inside the file.
    ClearLog();
    Bytes far = BuildImage(0, Pki("iniA.der"), Pki("ini.txt"), Pki("crlA.pem"));
    // The sum is 0xFFFFFFF0 + 16400 + 8192 + 2048 + 16 = 0x100006810, the size in the log line.
    // Kept in 32 bits it would be 0x6810, or 26640, which lies inside this file.
    PutU32(far, 1120, 0xFFFFFFF0u);
    EXPECT_EQ(Run({"0", Put("far.bin", far), Put("out.bin", Bytes{'x'})}).exitStatus, 6);
    EXPECT_NE(Log().find("total image size is too large. (size=0x100006810)"), std::string::npos) << Log();
    EXPECT_EQ(root_.ReadFile("/data/out.bin"), "x");
    // Too small to be an image, too large to be a CRL file.
    EXPECT_EQ(Run({"3", crl, Put("small.bin", Bytes(0x3FFF, 1))}).exitStatus, 255);
    EXPECT_NE(Log().find("imagefile_size out of range. (size=0x3fff)"), std::string::npos);
    // 0x200001 is 2 MiB plus one byte.
    EXPECT_EQ(Run({"2", Put("big.crl", Bytes(0x200001, 'A'))}).exitStatus, 255);
    EXPECT_NE(Log().find("file_size out of range. (size=0x200001)"), std::string::npos);
}

TEST_F(ImgcheckTest, MissingFilesExitWithFailure)
{
    auto r = Run({"3", PutPki("crlA.pem"), root_.Path("/data/none.bin")});
    EXPECT_EQ(r.exitStatus, 255);
    r = Run({"2", root_.Path("/data/none.crl")});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_NE(Log().find("open crl file failed. (file=\""), std::string::npos);
    // The full code is found in the log only. Its low eight bits are 01, which as an exit status
    // would read as "first file is newer" from command 1, so failures have to leave as 255.
    EXPECT_NE(Log().find("zentra crl tool operation. (result=0x88000101)"), std::string::npos) << Log();
}

TEST_F(ImgcheckTest, ChecksArgumentsAndUser)
{
    struct Case {
        std::vector<std::string> args;
        std::string uid;
        int status;
        std::string out;
        std::string log;
    };
    // argc counts the program name, so three arguments are logged as 4. The word "abc" is not a
    // number and runs as command 0, which then fails on the missing image. Id 4242 has no passwd
    // entry, so the message shows (null) in place of a name.
    const Case cases[] = {
        {{}, "0", 255, "input parameter number is illegal!\n", ""},
        {{"2", "a", "b"}, "0", 255, "", "parameter num not right. (op_type=2; argc=4)"},
        {{"7", "a", "b", "c"}, "0", 255, "", "input parameter is not valid. (op_type=7)"},
        {{"abc", "img", "out"}, "0", 255, "", "get image crl file. (image path=\"img\"; crl_out_path=\"out\")"},
        {{"2", "a"}, "1000", 255,
         "Operating upgrade, but user invalid. (pw_name=\"op\")\nOnly root has the authentication to execute this "
         "tool.\n",
         ""},
        {{"2", "a"}, "4242", 255,
         "Operating upgrade, but user invalid(null)\nOnly root has the authentication to execute this tool.\n", ""},
    };
    for (const Case &c : cases) {
        ClearLog();
        auto r = Run(c.args, c.uid);
        EXPECT_EQ(r.exitStatus, c.status) << c.args.size();
        EXPECT_EQ(r.out, c.out);
        // This also guards args[0] below: the case without arguments has an empty log text and
        // must keep it.
        if (!c.log.empty()) {
            EXPECT_NE(Log().find(c.log), std::string::npos) << c.log << "\n" << Log();
            // "abc" passes the argument check and fails later, so the line about a failed check is
            // not expected for it.
            if (c.args[0] != "abc") {
                EXPECT_NE(Log().find("verify_tool_check_arg failed. (ret=-1)"), std::string::npos);
            }
        }
    }
    // Root's name on another id is not root.
    root_.WriteFile("/etc/passwd", "root:x:1000:1000::/root:/bin/sh\n");
    EXPECT_EQ(Run({"2", "a"}, "1000").exitStatus, 255);
}

TEST_F(ImgcheckTest, HelpPrintsUsageWithoutTouchingTheLog)
{
    // Removed first so that its absence at the end proves that help returns before the log is
    // opened.
    std::filesystem::remove_all(root_.Path(IMGCHECK_LOG_DIR));
    auto r = Run({"--help", "x", "y"});
    EXPECT_EQ(r.exitStatus, 0);
    // rfind with position 0 can match at the start only, so this tests that the output begins with
    // the usage text.
    EXPECT_EQ(r.out.rfind("Usage:\timgcheck [OPTIONS] [CMD]\nCmd:\n", 0), 0u);
    EXPECT_NE(r.out.find("    3 [crl file path] [image path]                 verify image with input crl file.\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("see '/var/log/upgradetool/upgrade_crl.log' for detail operation log.\n"), std::string::npos);
    EXPECT_FALSE(root_.Exists(IMGCHECK_LOG_DIR));
}

}  // namespace
