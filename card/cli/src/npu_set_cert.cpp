// A chip's security material: the TLS certificate chain, the days before
// expiry at which the device raises its alarm, and certificate revocation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_file_operate.h"
#include "npu_log.h"
#include "npu_set_handlers.h"
#include "npu_set_print.h"
#include "vcmi.h"

namespace {

// Checks a request, moves certificate or revocation data from file to device, and reports the
// outcome. The three entry points take a command context. The two certificate ones first pass the
// CertSupported gate, while revocation picks its route by board type. Device calls yield library
// codes and file helpers yield tool codes, so results go through npu_convert_vcmi_errcode where a
// handler hands a library failure back as its own. The certificate and period handlers meet in one
// device setting, cert_expired_threshold, which both of them write.
constexpr char kLogUnit[] = "npu_set";
constexpr unsigned int kCertCmd = 0x8003;
constexpr unsigned int kCertSubCmd = 2;
constexpr unsigned int kMaxCerts = 15;
constexpr unsigned int kCertSlot = 2048;
// The count plus fifteen lengths, 4 + 15 * 4 = 64 bytes, so the first slot starts at offset 64.
constexpr unsigned int kCertHead = 64;
// 64 + 2048 * 15 = 30784 bytes for a full chain.
constexpr unsigned int kCertRequestLen = kCertHead + kCertSlot * kMaxCerts;
// Written again after each successful certificate write, so a period chosen earlier with
// set_tls_cert_period does not survive a new certificate.
constexpr unsigned char kDefaultThreshold = 90;
constexpr uint32_t kPeriodMin = 7;
// Both bounds are accepted values. The upper one has to stay at or below 255, because the
// threshold travels as a single byte.
constexpr uint32_t kPeriodMax = 180;
constexpr uint32_t kRevocationLen = 544;
constexpr int kCsrMismatch = -9022;

bool IsChip(int chip)
{
    return npu_get_chip_type_class() == chip;
}

// tls-cert and tls-cert-period: egret and finch NPU chips, only chip 0 of
// the pair card.
bool CertSupported(const npu_cmd_context *ctx)
{
    // The chip class is tested first, so the id check runs only on the two supported classes. A
    // bad chip id is therefore reported as "not supported" too.
    if ((!IsChip(NPU_CHIP_EGRET) && !IsChip(NPU_CHIP_FINCH)) ||
        npu_check_npu_chip_id(ctx->card_id, ctx->chip_id) != NPU_OK) {
        return false;
    }
    if (vcmi_is_pair_card_family() != 0 && ctx->chip_id != 0) {
        NPU_LOG_OP("The Borea 630N Pair card is only supported on chip 0.");
        return false;
    }
    return true;
}

// The certificate chain request: count, lengths, then one slot per file.
struct CertRequest {
    uint32_t count;
    uint32_t lengths[kMaxCerts];
    unsigned char slots[kMaxCerts][kCertSlot];
};
// The struct is sent as raw bytes, so padding or a changed slot count would shift what the device
// reads. The build stops here instead.
static_assert(sizeof(CertRequest) == kCertRequestLen, "the request layout");

int SecRevocationOn(int card, int chip, const unsigned char *data)
{
    return vcmi_set_device_sec_revocation(card, chip, 0, data, kRevocationLen);
}

// Returns a library code, except for NPU_ERR_USER_ABORT, which the caller must pick out before it
// converts the result. Egret chips and work modes other than 1 touch just the addressed chip; mode
// 1 goes to every listed card after a confirmation.
int BoardSecRevocation(const npu_cmd_context *ctx, const unsigned char *data)
{
    if (IsChip(NPU_CHIP_EGRET)) {
        return SecRevocationOn(ctx->card_id, ctx->chip_id, data);
    }
    unsigned char mode = 0;
    int ret = vcmi_get_npu_work_mode(ctx->card_id, &mode);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to get npu work mode");
        return ret;
    }
    if (mode != 1) {
        return SecRevocationOn(ctx->card_id, ctx->chip_id, data);
    }
    std::printf("It's SMP mode, it will revoke all device's certificates, ");
    std::puts("do you want to continue revoke? [y/n]");
    ret = npu_confirm_prompt();
    if (ret == NPU_ERR_USER_ABORT) {
        NPU_LOG_OP("User aborts revocation.");
        return NPU_ERR_USER_ABORT;
    }
    // A prompt that fails for another reason becomes a library code, because the caller feeds this
    // result to the library-code converter.
    if (ret != NPU_OK) {
        NPU_LOG_ERR("check_confirm_info failed. errcode: %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    int count = 0;
    int cards[NPU_MAX_CARDS] = {0};
    ret = vcmi_get_card_list(&count, cards, NPU_MAX_CARDS);
    if (ret != VCMI_OK) {
        std::puts("Failed to get card number.");
        return ret;
    }
    int result = VCMI_OK;
    // One failing card does not stop the rest. With cards 0, 1 and 2, a failure on card 1 still
    // lets card 2 be revoked, and card 1's code is returned. With several failures the last one
    // wins.
    for (int i = 0; i < count && i < NPU_MAX_CARDS; ++i) {
        int one = SecRevocationOn(cards[i], 0, data);
        if (one != VCMI_OK) {
            std::printf("Revoking device %d certificate failed.\n", cards[i]);
            NPU_LOG_ERR("Revoking device %d certificate failed. err is %d", cards[i], one);
            result = one;
        }
    }
    return result;
}

int SecRevocation(const npu_cmd_context *ctx)
{
    uint32_t size = 0;
    int ret = npu_get_upgrade_file_size(ctx->file_path, &size);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("call get_file_length failed.%d.", ret);
        return ret;
    }
    // The length must match exactly, since the buffer below and the library call both use the
    // fixed 544 bytes. A shorter or longer file is refused before it is read.
    if (size != kRevocationLen) {
        std::printf("\t%-30s : file length(%u) is not equal to %u.\n", "Message", size, kRevocationLen);
        return NPU_ERR_INTERNAL;
    }
    unsigned char data[kRevocationLen] = {0};
    ret = get_file_data(ctx->file_path, data, kRevocationLen, 0, kRevocationLen);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("call get_file_data failed.%d.", ret);
        return ret;
    }
    if (npu_is_card_board()) {
        ret = SecRevocationOn(ctx->card_id, ctx->chip_id, data);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("call vcmi_set_device_sec_revocation failed.%d.", ret);
        }
        return npu_convert_vcmi_errcode(ret);
    }
    if (npu_is_server_board()) {
        ret = BoardSecRevocation(ctx, data);
        // The abort code skips the conversion so that print_set_result still recognises it and
        // prints the "User aborts" message.
        if (ret == NPU_ERR_USER_ABORT) {
            return NPU_ERR_USER_ABORT;
        }
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("call npu_board_sec_revocation failed.%d.", ret);
        }
        return npu_convert_vcmi_errcode(ret);
    }
    npu_print_set_not_support(ctx);
    return NPU_OK;
}

}  // namespace

// Expects a tool code for the not-supported and CSR cases. The mismatch prints its own sentence
// without a status line.
void print_cert_set_status(const npu_cmd_context *ctx, int code)
{
    if (code == NPU_OK) {
        npu_print_status(true);
        std::printf("\t%-30s : The %s of the chip is set successfully.\n", "Message", ctx->type_name);
        NPU_LOG_OP("Set %s for card %d chip %d successfully.", ctx->type_name, ctx->card_id, ctx->chip_id);
    } else if (code == NPU_ERR_NOT_SUPPORT) {
        npu_print_set_not_support(ctx);
    } else if (code == kCsrMismatch) {
        std::printf("The certificate does not match the CSR file of %s.\n", ctx->type_name);
    } else {
        npu_print_status(false);
        std::printf("\t%-30s : Failed to set %s.\n", "Message", ctx->type_name);
    }
}

int set_user_config(unsigned int card, unsigned int chip)
{
    const unsigned char days = kDefaultThreshold;
    int ret = vcmi_set_user_config(static_cast<int>(card), static_cast<int>(chip), "cert_expired_threshold", 1, &days);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Set user config failed. (card_id=%u; device_id=%u; ret=%d)", card, chip, ret);
    }
    return ret;
}

int set_tls_cert(npu_cmd_context *ctx)
{
    if (!CertSupported(ctx)) {
        print_cert_set_status(ctx, NPU_ERR_NOT_SUPPORT);
        return NPU_ERR_NOT_SUPPORT;
    }
    // About 30 KB, so it lives on the heap. It must be all zero because the head is sent whole:
    // with two files, the other thirteen lengths still go out and read as 0.
    auto request = std::make_unique<CertRequest>();
    std::memset(request.get(), 0, sizeof(CertRequest));
    char paths[NPU_TEXT_LEN] = {0};
    // strtok_s writes terminators into the text it splits, so it works on a copy and ctx->sdata
    // stays intact.
    if (strcpy_s(paths, sizeof(paths), ctx->sdata) != 0) {
        print_cert_set_status(ctx, NPU_ERR_COPY);
        return NPU_ERR_COPY;
    }
    char *save = nullptr;
    char *path = strtok_s(paths, " ", &save);
    if (path == nullptr) {
        NPU_LOG_ERR("Call strtok_s failed.");
        print_cert_set_status(ctx, NPU_ERR_COPY);
        return NPU_ERR_COPY;
    }
    uint32_t count = 0;
    // Paths past the fifteenth are ignored.
    for (; path != nullptr && count < kMaxCerts; path = strtok_s(nullptr, " ", &save), ++count) {
        // Files fill the slots in the order they were typed. One unreadable file ends the command
        // before the device call, so a partial chain is not sent.
        int ret = read_file_to_buf(path, request->slots[count], kCertSlot, &request->lengths[count]);
        if (ret != NPU_OK) {
            print_cert_set_status(ctx, ret);
            NPU_LOG_ERR("Failed to set cert, err is %d.", ret);
            return ret;
        }
    }
    request->count = count;
    // Only the used slots are sent: two files give 64 + 2048 * 2 = 4160 bytes.
    const unsigned int len = kCertHead + kCertSlot * count;
    int ret = vcmi_set_device_info(ctx->card_id, ctx->chip_id, kCertCmd, kCertSubCmd, request.get(), len);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to set cert info. err is %d.", ret);
        ret = npu_convert_vcmi_errcode(ret);
        print_cert_set_status(ctx, ret);
        return ret;
    }
    // The success lines speak for the certificate alone. The threshold reset that follows can
    // still fail, and its code is then what the caller gets.
    print_cert_set_status(ctx, NPU_OK);
    ret = set_user_config(static_cast<unsigned int>(ctx->card_id), static_cast<unsigned int>(ctx->chip_id));
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to set user config, err is %d.", ret);
    }
    return ret;
}

int set_tls_cert_period(npu_cmd_context *ctx)
{
    if (!CertSupported(ctx)) {
        npu_print_set_not_support(ctx);
        return NPU_ERR_NOT_SUPPORT;
    }
    uint32_t days = 0;
    int parsed = npu_parse_u32(&days, ctx->sdata);
    // 7 and 180 pass, 6 and 181 are refused. Checking before the cast matters: 263 would otherwise
    // be cut to 7 and look valid.
    if (parsed != NPU_OK || days < kPeriodMin || days > kPeriodMax) {
        NPU_LOG_ERR("Input para of -s is invalid, period is %u, ret of str_to_int is %d, err is %d.", days, parsed,
                    NPU_ERR_PARAM);
        NPU_LOG_OP("Failed to set tls cert period.");
        return NPU_ERR_PARAM;
    }
    const unsigned char value = static_cast<unsigned char>(days);
    int ret = vcmi_set_user_config(ctx->card_id, ctx->chip_id, "cert_expired_threshold", 1, &value);
    if (ret != VCMI_OK) {
        print_cert_set_status(ctx, ret);
        NPU_LOG_OP("Failed to set tls cert period, err is %d.", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    print_cert_set_status(ctx, NPU_OK);
    return NPU_OK;
}

int set_chip_sec_revocation(npu_cmd_context *ctx)
{
    if (ctx->file_path == nullptr) {
        std::puts("This command must input file path.");
        return NPU_ERR_PARAM;
    }
    int ret = SecRevocation(ctx);
    if (npu_is_card_board()) {
        print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
    } else if (npu_is_server_board()) {
        print_set_result(ret, ctx, NPU_OBJ_SERVER, 0);
    }
    if (ret == NPU_OK) {
        NPU_LOG_OP("Set the revocation for chip%d of card%d success.", ctx->chip_id, ctx->card_id);
    } else {
        NPU_LOG_OP("Set the revocation for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
    }
    // Released only after SecRevocation has read the file, on success and failure alike. The early
    // return above has no path to release.
    npu_free_file_path(ctx);
    return ret;
}
