// imgcheck's command line, its four commands and their retries under the
// other trust anchor. Every step goes to the operation log; the terminal
// only sees the usage text and the argument and user checks.
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boundsafe.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "oplog.h"
#include "seam/sysroot.h"
#include "tool.h"

namespace {

using Handler = int32_t (*)(char **argv, VerifyToolData *data);

// argc is the full count that main receives, with the program name and the command number in it: a
// command with one path has 3.
struct VerifyCmdEntry {
    uint32_t command;
    uint32_t argc;
    Handler handler;
};

// The handlers read argv[2] and argv[3] without a check of their own, so the argc column is what
// keeps them inside the array. A new handler needs the count that matches the arguments it reads.
const VerifyCmdEntry g_verify_cmd_func_map[] = {
    {0, 4, verify_tool_get_image_crl},
    {1, 4, verify_tool_cmp_crl_timestamp},
    {2, 3, verify_tool_check_crl_validity},
    {3, 4, verify_tool_verify_img_by_crl},
};

// Written by hand beside the command table, so a change to a command's number or arguments has to
// be made in both.
const char *const kUsage[] = {
    "Usage:\timgcheck [OPTIONS] [CMD]",
    "Cmd:",
    "    0 [image path] [output crl file path]          get crl file from input image.",
    "    1 [crl file1 path] [crl file2 path]            compare crl file timestamp.",
    "    2 [crl file path]                              check crl file integrity.",
    "    3 [crl file path] [image path]                 verify image with input crl file.",
    "Options:",
    "    --help               Help info.",
    "see '/var/log/upgradetool/upgrade_crl.log' for detail operation log.",
};

// Stores a pointer to the compiled-in anchor, not a copy, so there is nothing to free when a retry
// switches to the other one.
void SelectAnchor(VerifyToolData *data, uint32_t signType)
{
    data->anchor = get_cert_data(signType);
    data->anchorLen = get_cert_len(signType);
}

// Clearing the pointer and the size makes a second call harmless and leaves the fields ready for
// the next read.
void FreeIfSet(uint8_t **p, uint32_t *size)
{
    if (*p != nullptr) {
        CmsvkFree(*p);
    }
    *p = nullptr;
    *size = 0;
}

void verify_tool_usage_cmd_proc(FILE *stream)
{
    if (stream == nullptr) {
        fprintf(stderr, "stream is null.\n");
        return;
    }
    for (const char *line : kUsage) {
        fprintf(stream, "%s\n", line);
    }
}

int32_t verify_tool_user_check(void)
{
    uid_t uid = zentra_getuid();
    struct passwd pw {};
    struct passwd *found = nullptr;
    // Holds the strings that the passwd entry points to, so found->pw_name can be used only while
    // this buffer exists.
    char buf[1024];
    // The lookup returns 0 with a null entry when the id is unknown, so both results are tested
    // before the name is read.
    if (zentra_getpwuid_r(uid, &pw, buf, sizeof(buf), &found) != 0 || found == nullptr) {
        printf("Operating upgrade, but user invalid(null)\n");
        return IMGCHECK_FAILED;
    }
    // The name alone could be given to any id: the id must be root's too.
    if (strcmp(found->pw_name, "root") != 0 || uid != 0) {
        printf("Operating upgrade, but user invalid. (pw_name=\"%s\")\n", found->pw_name);
        return IMGCHECK_FAILED;
    }
    return 0;
}

// Finds the table row for a command and returns a pointer into the static table, or null after
// logging why. The caller must not free it.
const VerifyCmdEntry *verify_tool_check_arg(int command, int argc)
{
    for (const VerifyCmdEntry &row : g_verify_cmd_func_map) {
        if (static_cast<int>(row.command) != command) {
            continue;
        }
        // A known command with the wrong count ends the search here, so the message after the loop
        // is left for unknown numbers. Command 2 with argc 4 stops here; command 9 gets that later
        // message.
        if (static_cast<int>(row.argc) != argc) {
            OpLog(OPLOG_MAJOR, "parameter num not right. (op_type=%d; argc=%d)\n\n", command, argc);
            return nullptr;
        }
        return &row;
    }
    OpLog(OPLOG_MAJOR, "input parameter is not valid. (op_type=%d)\n\n", command);
    return nullptr;
}

// ---- CRL comparison ----

struct CrlRun {
    // Index 0 belongs to the first CRL file and index 1 to the second. A bundle is decoded with
    // the context of its own index and is freed with the same one.
    CmsvkVrfCtx *ctx[2] = {nullptr, nullptr};
    CmsvkCrlBundle *bundle[2] = {nullptr, nullptr};
    // Bundles go before their contexts, because freeing a bundle takes the context. Entries start
    // null, so a run that was only partly set up is also cleaned up correctly.
    ~CrlRun()
    {
        for (int i = 0; i < 2; i++) {
            if (bundle[i] != nullptr) {
                CmsvkCrlFree(ctx[i], bundle[i]);
            }
            if (ctx[i] != nullptr) {
                CmsvkVrfCtxFree(ctx[i]);
            }
        }
    }
};

// Prepares two contexts with the same anchor and decodes one CRL in each. A setup failure is
// returned, but a CRL that does not decode is not: its bundle stays null, and crl_exec_compare
// later turns that into a result naming the bad file. Contexts already made stay in run for its
// destructor.
uint32_t crl_pre_compare(VerifyToolData *data, CrlRun *run)
{
    CmsvkCreateCtxParams params{};
    params.size = CMSVK_CREATE_PARAMS_SIZE;
    for (auto &ctx : run->ctx) {
        uint32_t ret = CmsvkVerifyCreateCtx(&ctx, &params);
        if (ret != CMSVK_OK) {
            OpLog(OPLOG_MAJOR, "CmsvkVerifyCreateCtx failed. (ret=%d)\n\n", static_cast<int>(ret));
            return ret;
        }
    }
    void *copy = nullptr;
    // One copy of the anchor serves both contexts and is freed on every way out after this
    // allocation.
    uint32_t ret = CmsvkMalloc(&copy, data->anchorLen);
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "CmsvkMalloc failed. (ret=%d)\n\n", static_cast<int>(ret));
        return CMSVK_ERR_NO_MEMORY;
    }
    int rc = memcpy_s(copy, data->anchorLen, data->anchor, data->anchorLen);
    if (rc != 0) {
        OpLog(OPLOG_MAJOR, "memcpy_s failed. (ret=%d)\n\n", rc);
        CmsvkFree(copy);
        return CMSVK_ERR_TOO_LONG;
    }
    for (auto &ctx : run->ctx) {
        ret = CmsvkVerifyAddCert(ctx, static_cast<const uint8_t *>(copy), data->anchorLen);
        if (ret != CMSVK_OK) {
            OpLog(OPLOG_MAJOR, "CmsvkVerifyAddCert failed. (ret=%d)\n\n", static_cast<int>(ret));
            CmsvkFree(copy);
            return ret;
        }
    }
    CmsvkFree(copy);
    if (CmsvkDecodeCrl(run->ctx[0], data->crl1, data->crl1Size, &run->bundle[0]) != CMSVK_OK) {
        OpLog(OPLOG_MINOR, "Unable to update crl decode!\r\n\n");
        run->bundle[0] = nullptr;
    }
    if (CmsvkDecodeCrl(run->ctx[1], data->crl2, data->crl2Size, &run->bundle[1]) != CMSVK_OK) {
        OpLog(OPLOG_MINOR, "Unable to pub crl decode!\r\n\n");
        run->bundle[1] = nullptr;
    }
    return CMSVK_OK;
}

// Compares the bundle with itself. The status of the call is the answer, since it shows whether
// the context accepts this CRL; the ordering in r is ignored.
bool BundleValid(CrlRun *run, int i)
{
    CmsvkCrlCompareResult r = CMSVK_CRL_CMP_NEITHER;
    return run->ctx[i] != nullptr && run->bundle[i] != nullptr &&
           CmsvkCrlCompare(run->ctx[i], run->bundle[i], run->bundle[i], &r) == CMSVK_OK;
}

int32_t crl_exec_compare(CrlRun *run)
{
    // Only logged: BundleValid treats a null context or bundle as invalid, and the checks below
    // then choose the result.
    if (run->ctx[0] == nullptr || run->ctx[1] == nullptr || run->bundle[0] == nullptr || run->bundle[1] == nullptr) {
        OpLog(OPLOG_MINOR, "crl_exec_compare input parameter not valid !\r\n\n");
    }
    bool valid1 = BundleValid(run, 0);
    bool valid2 = BundleValid(run, 1);
    // Tested first, so that each single check after it can take the other CRL as valid.
    if (!valid1 && !valid2) {
        OpLog(OPLOG_MAJOR, "both crl error!\r\n\n");
        return IMGCHECK_BOTH_INVALID;
    }
    if (!valid1) {
        OpLog(OPLOG_MINOR, "device crl is valid , update crl has destroyed!\r\n\n");
        return IMGCHECK_FIRST_INVALID;
    }
    if (!valid2) {
        OpLog(OPLOG_MINOR, "device crl has destroyed, update crl is valid!\r\n\n");
        return IMGCHECK_SECOND_INVALID;
    }
    CmsvkCrlCompareResult r = CMSVK_CRL_CMP_NEITHER;
    // The second bundle was decoded in the other context, but both contexts hold the same anchor,
    // so the first one can judge the pair.
    if (CmsvkCrlCompare(run->ctx[0], run->bundle[0], run->bundle[1], &r) != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "compare crl file fail!\r\n\n");
        return IMGCHECK_BOTH_INVALID;
    }
    // The ordering itself becomes the result. cmp_crl_file_by_sign accepts 0, 1 and 2 as finished
    // comparisons.
    return static_cast<int32_t>(r);
}

// Reports through two channels: the return value tells whether the comparison could be set up, and
// result holds its outcome. result is left untouched when setup fails.
int32_t vlm_crl_compare(VerifyToolData *data, int32_t *result)
{
    if (data == nullptr || result == nullptr) {
        OpLog(OPLOG_MAJOR, "input crl info is null.\n\n");
        return static_cast<int32_t>(CMSVK_ERR_PARAM);
    }
    // A local object, so its destructor frees contexts and bundles on both returns below.
    CrlRun run;
    uint32_t ret = crl_pre_compare(data, &run);
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "crl pre compare fail. (ret=0x%x)\r\n\n", ret);
        return static_cast<int32_t>(ret);
    }
    *result = crl_exec_compare(&run);
    return 0;
}

// Read errors, setup errors and comparison outcomes share the one return value, and
// cmp_crl_file_by_sign tells them apart by number.
int32_t cmp_crl_file(const char *path1, const char *path2, VerifyToolData *data)
{
    // A retry reads the files afresh; the earlier copies go first.
    FreeIfSet(&data->crl1, &data->crl1Size);
    FreeIfSet(&data->crl2, &data->crl2Size);
    uint32_t ret = read_alloc_file(path1, IMGCHECK_KIND_CRL, &data->crl1, &data->crl1Size);
    if (ret == CMSVK_OK) {
        // If this second read fails, the first CRL stays in data; the next attempt or the final
        // crl_data_free releases it.
        ret = read_alloc_file(path2, IMGCHECK_KIND_CRL, &data->crl2, &data->crl2Size);
    }
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "read crl file failed. (ret=%d)\n\n", static_cast<int>(ret));
        OpLog(OPLOG_MAJOR, "compare crl file's timestamp fail.\n\n");
        return static_cast<int32_t>(ret);
    }
    int32_t result = IMGCHECK_BOTH_INVALID;
    int32_t code = vlm_crl_compare(data, &result);
    if (code != 0) {
        OpLog(OPLOG_MINOR, "Unable to vlm_crl_compare. (ret=%d)\n\n", code);
        OpLog(OPLOG_MAJOR, "compare crl file's timestamp fail.\n\n");
        return code;
    }
    return result;
}

// Compares under the anchor of signType and, if that settles nothing and the type is not 1, once
// more under anchor 1. The second attempt's result is returned as it is, so it can still be an
// error or say that both are invalid.
int32_t cmp_crl_file_by_sign(uint32_t signType, const char *path1, const char *path2, VerifyToolData *data)
{
    SelectAnchor(data, signType);
    int32_t r = cmp_crl_file(path1, path2, data);
    // An ordering is final, and so is a result with exactly one bad CRL, since the anchor worked
    // for the other. Both invalid, or an error, may mean the wrong anchor and goes on to the
    // retry.
    if (r == 0 || r == 1 || r == 2 || r == IMGCHECK_FIRST_INVALID || r == IMGCHECK_SECOND_INVALID) {
        return r;
    }
    if (signType == 1) {
        OpLog(OPLOG_MAJOR, "cmp_crl_timestamp check failed, try change sign_type check again. (sign_type=%d)\n\n",
              static_cast<int>(signType));
        return IMGCHECK_TYPE1_FAILED;
    }
    OpLog(OPLOG_MINOR, "Unable to cmp_crl_validity check, try change sign_type check again. (sign_type=%d)\n\n",
          static_cast<int>(signType));
    SelectAnchor(data, 1);
    return cmp_crl_file(path1, path2, data);
}

// ---- image verification ----

uint32_t vlm_cms_data_verify(const uint8_t *cms, uint32_t cmsLen, const uint8_t *ini, uint32_t iniLen,
                             const VerifyToolData *data)
{
    CmsvkCreateCtxParams params{};
    params.size = CMSVK_CREATE_PARAMS_SIZE;
    CmsvkVrfCtx *ctx = nullptr;
    uint32_t ret = CmsvkVerifyCreateCtx(&ctx, &params);
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "create ctx failed. (ret=0x%x)\n\n", ret);
        return ret;
    }
    // Starts at 0, so a final step that succeeds without setting it still counts as a failed
    // signature.
    uint32_t valid = 0;
    // The steps run in the order the context needs: anchor, CRL, signature, signed content, final
    // check. The first failure skips the rest and leaves its code in ret, and all paths meet at
    // the one place that frees the context.
    if ((ret = CmsvkVerifyAddCert(ctx, data->anchor, data->anchorLen)) != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "add cert failed. (ret=0x%x)\n\n", ret);
    } else if ((ret = CmsvkVerifyAddCrl(ctx, data->crl1, data->crl1Size)) != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "add crl failed. (ret=0x%x)\n\n", ret);
    } else if ((ret = CmsvkVerifyDetachSignatureBegin(ctx, cms, cmsLen)) != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "verify failed. (ret=0x%x)\n\n", ret);
    } else if ((ret = CmsvkVerifyDetachSignatureUpdate(ctx, ini, iniLen)) != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "cms update failed \n\n");
    } else if (CmsvkVerifyDetachSignatureFinal(ctx, &valid) != CMSVK_OK || valid != 1) {
        OpLog(OPLOG_MAJOR, "cms final failed \n\n");
        // The final step's own code is not stored, so without this line ret would still hold the
        // CMSVK_OK of the update before it.
        ret = CMSVK_ERR_SIGNATURE;
    }
    CmsvkVrfCtxFree(ctx);
    return ret;
}

// Parses the image, loads the CRL and checks the signature over the ini block, stopping at the
// first failure. A retry calls it again from the start, so both files are read anew.
uint32_t verify_image_file(const char *imagePath, const char *crlPath, VerifyToolData *data)
{
    CmsFileInfo info{};
    uint32_t ret = parse_image_file(imagePath, data, &info);
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "parse_image_file failed. (ret=%d)\n\n", static_cast<int>(ret));
    } else {
        FreeIfSet(&data->crl1, &data->crl1Size);
        ret = read_alloc_file(crlPath, IMGCHECK_KIND_CRL, &data->crl1, &data->crl1Size);
        if (ret != CMSVK_OK) {
            OpLog(OPLOG_MAJOR, "read crl file failed. (ret=%d)\n\n", static_cast<int>(ret));
        }
    }
    if (ret == CMSVK_OK) {
        // Payload offsets count from the start of the image, so its buffer must stay loaded during
        // the check. The CRL used is the one from crlPath, not the block inside the image.
        ret = vlm_cms_data_verify(data->image + info.cms.payload, info.cms.size, data->image + info.ini.payload,
                                  info.ini.size, data);
        if (ret != CMSVK_OK) {
            OpLog(OPLOG_MAJOR, "image cms data verify failed. (ret=%d)\n\n", static_cast<int>(ret));
        }
    }
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "verify image file fail.\n\n");
    }
    return ret;
}

}  // namespace

// Needs no anchor, as it takes the CRL out of the image without comparing or verifying it here.
int32_t verify_tool_get_image_crl(char **argv, VerifyToolData *data)
{
    OpLog(OPLOG_SUGGESTION, "get image crl file. (image path=\"%s\"; crl_out_path=\"%s\")\n\n", argv[2], argv[3]);
    uint32_t ret = get_image_crl_file(argv[2], argv[3], data);
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "get_image_crl_file failed. (ret=%d)\n\n", static_cast<int>(ret));
    }
    return static_cast<int32_t>(ret);
}

int32_t verify_tool_cmp_crl_timestamp(char **argv, VerifyToolData *data)
{
    OpLog(OPLOG_SUGGESTION, "compare crl file's timestamp. (crl_path_1=\"%s\"; crl_path_2=\"%s\")\n\n", argv[2],
          argv[3]);
    int32_t r = cmp_crl_file_by_sign(get_psscfg(), argv[2], argv[3], data);
    // When the first CRL alone fails, it is compared with itself under anchor 1. A 0 means that it
    // is valid there, so the two files belong to different anchors and cannot be ordered against
    // each other. The answer is then the code for an invalid second file.
    if (r == IMGCHECK_FIRST_INVALID && cmp_crl_file_by_sign(1, argv[2], argv[2], data) == 0) {
        OpLog(OPLOG_MINOR, "local crl and update crl are both valid!\r\n\n");
        return IMGCHECK_SECOND_INVALID;
    }
    return r;
}

// Checks one file by comparing it with itself. A bad CRL therefore counts as both invalid, which
// is the result that leads to the retry under anchor 1.
int32_t verify_tool_check_crl_validity(char **argv, VerifyToolData *data)
{
    OpLog(OPLOG_SUGGESTION, "check crl file's integrity. (crl_path=\"%s\")\n\n", argv[2]);
    return cmp_crl_file_by_sign(get_psscfg(), argv[2], argv[2], data);
}

int32_t verify_tool_verify_img_by_crl(char **argv, VerifyToolData *data)
{
    // The CRL comes first and the image second, the reverse of command 0, where argv[2] is the
    // image.
    const char *crlPath = argv[2];
    const char *imagePath = argv[3];
    OpLog(OPLOG_SUGGESTION, "verify image file with input crl file. (image_path=\"%s\"; crl path=\"%s\")\n\n",
          imagePath, crlPath);
    uint32_t signType = get_psscfg();
    SelectAnchor(data, signType);
    uint32_t ret = verify_image_file(imagePath, crlPath, data);
    if (ret == CMSVK_OK) {
        return 0;
    }
    // Only type 0 has another anchor to try. The return codes keep the cases apart:
    // IMGCHECK_TYPE1_FAILED for no retry, IMGCHECK_FAILED when both anchors failed.
    if (signType != 0) {
        OpLog(OPLOG_MAJOR, "verify_image_file fail, ret=%d.\n\n", static_cast<int>(ret));
        return IMGCHECK_TYPE1_FAILED;
    }
    OpLog(OPLOG_MINOR, "Unable to verify_img_by_crl check, try change sign_type check again. (sign_type=%u)\n\n",
          signType);
    SelectAnchor(data, 1);
    ret = verify_image_file(imagePath, crlPath, data);
    if (ret == CMSVK_OK) {
        return 0;
    }
    OpLog(OPLOG_MAJOR, "verify_image_file failed. (ret=%d)\n\n", static_cast<int>(ret));
    return IMGCHECK_FAILED;
}

// A process status keeps just the low 8 bits, so a code such as 256 would arrive as 0 and look
// like success. Negative values and those above IMGCHECK_TYPE1_FAILED become 255 instead.
int ImgcheckExitStatus(int32_t result)
{
    return result >= 0 && result <= IMGCHECK_TYPE1_FAILED ? result : 255;
}

// The argument count and the user are checked before anything else, so --help also needs root. The
// log folder is made after those checks and before the first OpLog; the earlier messages go to the
// terminal.
int32_t ImgcheckMain(int argc, char **argv)
{
    if (argc <= 1) {
        printf("input parameter number is illegal!\n");
        return IMGCHECK_FAILED;
    }
    if (verify_tool_user_check() != 0) {
        printf("Only root has the authentication to execute this tool.\n");
        return IMGCHECK_FAILED;
    }
    if (strcmp(argv[1], "--help") == 0) {
        verify_tool_usage_cmd_proc(stdout);
        return 0;
    }
    (void)MkdirLogPath();
    int command = atoi(argv[1]);
    const VerifyCmdEntry *row = verify_tool_check_arg(command, argc);
    if (row == nullptr) {
        OpLog(OPLOG_MAJOR, "verify_tool_check_arg failed. (ret=%d)\n\n", IMGCHECK_FAILED);
        return IMGCHECK_FAILED;
    }
    // Zeroed, so that the handlers' FreeIfSet calls and the final free see null for buffers that
    // were never loaded.
    VerifyToolData data{};
    int32_t result = row->handler(argv, &data);
    OpLog(OPLOG_SUGGESTION, "zentra crl tool operation. (result=0x%x)\n\n", static_cast<uint32_t>(result));
    // Handlers leave their buffers in data on success and on failure; this one call releases them
    // after the result is logged.
    crl_data_free(&data);
    return result;
}
