// What the CMS library's tests share: a host tree holding imgcheck's log
// folder (the callbacks write the library's messages there), a context, and
// DER building helpers.
#ifndef CMS_TESTS_CMS_FIXTURE_H
#define CMS_TESTS_CMS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmsvk/cmsvk.h"
#include "oplog.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace cmstest {

using Bytes = std::vector<uint8_t>;

// A DER element from a tag octet and contents (definite length, short or
// long form as needed).
inline Bytes Der(uint8_t tag, const Bytes &content)
{
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v != 0; v >>= 8) {
            len.insert(len.begin(), static_cast<uint8_t>(v & 0xFF));
        }
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// A file of the generated test PKI.
inline std::string PkiPath(const std::string &name)
{
    return testsupport::BuiltPath("share/cms-test-pki/" + name);
}

inline Bytes Pki(const std::string &name)
{
    std::ifstream in(PkiPath(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every test runs against its own host tree with the log folder in place.
class CmsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root_.Path(IMGCHECK_LOG_DIR));
    }

    std::string Log() const
    {
        return root_.Exists(IMGCHECK_LOG_FILE) ? root_.ReadFile(IMGCHECK_LOG_FILE) : std::string();
    }

    void ClearLog() const
    {
        root_.Remove(IMGCHECK_LOG_FILE);
    }

    testsupport::Sysroot root_;
};

// A test with a fresh verify context.
class CmsCtxTest : public CmsTest {
protected:
    void SetUp() override
    {
        CmsTest::SetUp();
        CmsvkCreateCtxParams params{};
        params.size = CMSVK_CREATE_PARAMS_SIZE;
        ASSERT_EQ(CmsvkVerifyCreateCtx(&ctx_, &params), CMSVK_OK);
    }

    void TearDown() override
    {
        if (ctx_ != nullptr) {
            EXPECT_EQ(CmsvkVrfCtxFree(ctx_), CMSVK_OK);
        }
    }

    CmsvkVrfCtx *ctx_ = nullptr;
};

}  // namespace cmstest

#endif
