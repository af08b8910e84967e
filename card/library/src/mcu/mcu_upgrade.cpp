// MCU, VRD and bootloader upgrade control: the image transfer in 20-byte
// setting frames under the held MCU lock, stages, status, the MCU version
// and VRD information.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "seam/sleep.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"
#include "vcmi_mcu_ops.h"
#include "vcmi_vnpu.h"

namespace {

// Sends upgrade images and stage commands to a card's MCU and reads back progress, version and VRD
// data. The public functions check the caller, the arguments, the card id and the board before
// they reach the card; the file transfer itself leaves most of that to its wrapper. MCU and VRD
// share SendStage and QueryStatus and differ in the stage value or the selector byte. An upload
// measures and opens the file, takes the MCU lock once, sends the frames in offset order from
// ImageReader's block, then releases both. No state is kept here between calls.
constexpr unsigned short kOpImage = 24;
constexpr unsigned short kOpStage = 25;
constexpr unsigned short kOpStatus = 26;
constexpr unsigned short kOpVersion = 5;
constexpr unsigned short kOpVrdInfo = 1692;
constexpr unsigned short kOpBootloader = 1288;
constexpr unsigned char kStatusOfMcu = 1;
constexpr unsigned char kStatusOfVrd = 2;
constexpr unsigned int kVersionBytes = 3;
// With 20-byte frames an offset reaches a multiple of 1500 every 75 frames. The step has to stay a
// multiple of the frame size, or the modulo test in SendFrames would match far less often.
constexpr unsigned int kProgressStep = 1500;
constexpr unsigned int kYieldFrames = 50;
constexpr unsigned int kVrdInfoMax = 256;
// The block holds a whole number of frames, 200 * 20 = 4000 bytes, so a frame never straddles two
// refills.
constexpr unsigned int kReadBlockFrames = 200;

// Folds any failure of the id check into VCMI_ERR_INVALID_PARA; the specific code survives in the
// log line alone.
int CheckCard(int cardId)
{
    int ret = vcmi_check_card_id(cardId);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("check card id %d failed %d.", cardId, ret);
        return VCMI_ERR_INVALID_PARA;
    }
    return VCMI_OK;
}

bool HasMcu() { return vcmi_board_has_mcu() == 1; }
// Gate for the VRD stage and status calls. vcmi_get_vrd_info accepts crane as well and therefore
// spells out its own condition.
bool VrdBoard() { return (vcmi_chip_is_finch() || vcmi_chip_is_egret()) && HasMcu(); }

// Status query: byte 0 the status, byte 1 the progress.
int QueryStatus(int cardId, unsigned char which, int *status, int *progress)
{
    // Zeroed, so a reply shorter than two bytes reads as 0 for whatever was not filled in.
    unsigned char reply[VCMI_MCU_REPLY_MAX] = {};
    struct vcmi_mcu_get_req req{};
    req.opcode = kOpStatus;
    req.length = 2;
    req.arg = &which;
    req.arg_len = 1;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = reply;
    int ret = vcmi_mcu_get_info(cardId, &req, &rsp);
    // The outputs are written on success alone; after a failure the caller's values stand as they
    // were.
    if (ret == VCMI_OK) {
        *status = reply[0];
        *progress = reply[1];
    }
    return ret;
}

// Narrows the stage to the single byte that is sent. The callers compare it with the accepted
// constants first, so no arbitrary int gets cut down here.
int SendStage(int cardId, int stage)
{
    unsigned char byte = static_cast<unsigned char>(stage);
    return vcmi_mcu_set_info_simple(cardId, kOpStage, 1, &byte);
}

// The format must hold three %u conversions, for length, offset and percent in that order. The
// flush is needed because most of these lines end without a newline and would otherwise sit in
// stdout's buffer.
void Progress(const char *format, unsigned int length, unsigned int offset, unsigned int percent)
{
    std::printf(format, length, offset, percent);
    std::fflush(stdout);
}

// The image read ahead in blocks of whole frames, so a frame costs no
// system call of its own; a file that ends early shows at the frame that
// lacks bytes, as a read per frame would.
class ImageReader {
public:
    explicit ImageReader(int fd) : fd_(fd) {}

    // The next `count` bytes, or null with what was there in *got.
    const unsigned char *Take(unsigned int count, unsigned int left, unsigned int *got)
    {
        // Refills when the block is used up completely. Only the last frame of an image is shorter
        // than the rest, so a partial remainder means that the file ended early.
        if (pos_ == filled_) {
            Refill(left);
        }
        *got = filled_ - pos_ < count ? filled_ - pos_ : count;
        // On a shortage the position stays put and *got tells how many bytes were there, which
        // SendFrames puts in its log line.
        if (*got < count) {
            return nullptr;
        }
        // The pointer leads into block_ and holds until a later Take refills it, so a frame must
        // be sent before the next one is taken.
        const unsigned char *p = block_ + pos_;
        pos_ += count;
        return p;
    }

private:
    void Refill(unsigned int left)
    {
        // Never asks for more than the image still needs, so bytes appended to the file after its
        // length was measured are not read.
        unsigned int want = left < sizeof(block_) ? left : static_cast<unsigned int>(sizeof(block_));
        pos_ = 0;
        filled_ = 0;
        while (filled_ < want) {
            // read may return fewer bytes than asked, hence the loop. End of file and a read error
            // both end it quietly; the missing bytes surface in Take.
            ssize_t n = read(fd_, block_ + filled_, want - filled_);
            if (n <= 0) {
                break;
            }
            filled_ += static_cast<unsigned int>(n);
        }
    }

    int fd_;
    unsigned int pos_ = 0;
    unsigned int filled_ = 0;
    unsigned char block_[kReadBlockFrames * VCMI_MCU_FRAME_DATA_MAX];
};

// The frames of an open image; the lock is held by the caller.
int SendFrames(int cardId, int fd, unsigned int length)
{
    ImageReader reader(fd);
    struct vcmi_mcu_set_req req{};
    req.opcode = kOpImage;
    unsigned int offset = 0;
    for (unsigned int frame = 0; offset < length; ++frame) {
        // For a 45-byte image and 20-byte frames, offsets 0 and 20 send 20 bytes and offset 40
        // sends the last 5. With 40 bytes, the frame at offset 20 is already the last, so no empty
        // frame follows an exact multiple.
        bool last = offset + VCMI_MCU_FRAME_DATA_MAX >= length;
        unsigned int count = last ? length - offset : VCMI_MCU_FRAME_DATA_MAX;
        unsigned int got = 0;
        req.data = reader.Take(count, length - offset, &got);
        // Reached when the file yields fewer bytes than its measured length. Frames already sent
        // are not taken back.
        if (req.data == nullptr) {
            VCMI_LOG_ERR("count is %u err. mcu_req.lenth is %d.", got, static_cast<int>(count));
            return VCMI_ERR_OPEN_FILE;
        }
        req.flag = last ? VCMI_MCU_FLAG_LAST : VCMI_MCU_FLAG_MORE;
        req.offset = offset;
        req.length = count;
        int ret = vcmi_mcu_set_info(cardId, &req);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_mcu_set_info fail.ret is %d.", ret);
            return ret;
        }
        offset += count;
        if (offset % kProgressStep == 0) {
            // The ULL factor widens the product: in 32 bits, offset * 100 would wrap above
            // 42949672.
            Progress("\rfile_len(%u)--offset(%u) [%u].", length, offset,
                     static_cast<unsigned int>(offset * 100ULL / length));
        }
        // Pauses after frames 0, 50, 100 and so on. The lock is not given up during the pause.
        if (frame % kYieldFrames == 0) {
            zentra_sleep_us(1);
        }
    }
    return VCMI_OK;
}

}  // namespace

extern "C" {

// Carries out the whole transfer but checks neither the caller's rights nor the card id nor the
// presence of an MCU. vcmi_set_mcu_upgrade_file does that first, and any other caller has to do
// the same.
int vcmi_set_mcu_upgrade_file_linux(int card_id, const char *file)
{
    char real[VCMI_REALPATH_LEN];
    if (vcmi_file_realpath_disallow_nonexist(file, real, sizeof(real)) != VCMI_OK) {
        std::printf("\t%-30s : Upgrade file path is illegal.\n", "Message");
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int length = 0;
    int ret = vcmi_get_file_length(real, &length);
    // An empty or oversized file is refused here too, in which case ret, and so the logged code,
    // may still be VCMI_OK.
    if (ret != VCMI_OK || length < 1 || length > VCMI_MCU_UPGRADE_FILE_MAX) {
        VCMI_LOG_ERR("call get_file_length %d failed.", ret);
        return VCMI_ERR_INTERNAL;
    }
    int fd = vcmi_open_regular_file(real);
    if (fd < 0) {
        VCMI_LOG_ERR("open upgrade file failed errno is %d.", errno);
        return VCMI_ERR_OPEN_FILE;
    }
    // Printed before the lock is requested, so the user sees a line during the wait. The later
    // lines start with \r and overwrite it.
    Progress("\nfile_len(%u)--offset(%u) [%u].", length, 0, 0);
    // Stays -1 on boards that do not use the lock: there the hold call succeeds without touching
    // it, and the release call returns at once.
    int lockFd = -1;
    // One hold spans all frames. It sets the flag that makes the per-frame lock and unlock calls
    // do nothing, so no other process can get in between two frames.
    ret = vcmi_mcu_hold_lock(&lockFd, VCMI_MCU_UPGRADE_LOCK_CYCLES);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_set_lock failed. ret is %d.", ret);
        (void)close(fd);
        return VCMI_ERR_INTERNAL;
    }
    // The result is looked at only after the lock and the file are released, so a failed transfer
    // cleans up like a good one.
    ret = SendFrames(card_id, fd, length);
    vcmi_mcu_release_held_lock(lockFd);
    (void)close(fd);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_mcu_upload_file_linux failed. ret is %d.", ret);
        return ret;
    }
    // The loop reports at multiples of 1500 only, so the end needs its own line: a 2000-byte image
    // shows 75 at offset 1500, then 100 here.
    Progress("\rfile_len(%u)--offset(%u) [%u].\n", length, length, 100);
    return VCMI_OK;
}

// Checks run from the caller's rights to the file argument, the card id and the board. Refusals
// return before VcmiAudit, which sees only the result of a transfer that was really attempted.
int vcmi_set_mcu_upgrade_file(int card_id, const char *file)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (file == nullptr) {
        VCMI_LOG_ERR("file is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    ret = CheckCard(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!HasMcu()) {
        VCMI_LOG_OP("set mcu upgrade file is not support. card_id=%d", card_id);
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = vcmi_set_mcu_upgrade_file_linux(card_id, file);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP, "set mcu upgrade file failed. card_id=%d, err=%d",
                     "set mcu upgrade file success. card_id=%d", card_id);
}

int vcmi_set_mcu_upgrade_stage(int card_id, int stage)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (vcmi_check_card_is_split_phy(card_id)) {
        VCMI_LOG_OP("In the vNPU scenario, this device does not support vcmi_set_mcu_upgrade_stage.");
        return VCMI_ERR_NO_PERMISSION;
    }
    // The VRD stage value is not accepted here; it has its own setter, which sends through the
    // same opcode.
    if (stage != VCMI_MCU_STAGE_PREPARE && stage != VCMI_MCU_STAGE_ACTIVATE) {
        VCMI_LOG_ERR("input type error. input_type=%d", stage);
        return VCMI_ERR_INVALID_PARA;
    }
    ret = CheckCard(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!HasMcu()) {
        VCMI_LOG_OP("mcu is not present, this function is not supported. card_id=%d", card_id);
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = SendStage(card_id, stage);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set mcu upgrade stage failed. card_id=%d, upgrade_type=%d, err=%d",
                     "set mcu upgrade stage success. card_id=%d, upgrade_type=%d", card_id, stage);
}

int vcmi_get_mcu_upgrade_status(int card_id, int *status, int *progress)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE, VCMI_LOG_LEVEL_ERR);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (vcmi_check_card_is_split_phy(card_id)) {
        VCMI_LOG_OP("In the vNPU scenario, this device does not support vcmi_get_mcu_upgrade_status.");
        return VCMI_ERR_NO_PERMISSION;
    }
    if (status == nullptr || progress == nullptr) {
        VCMI_LOG_ERR("vcmi_mcu_get_upgrade_statues input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    ret = CheckCard(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!HasMcu()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    return QueryStatus(card_id, kStatusOfMcu, status, progress);
}

// Unlike the status query, this asks for no root rule and does not refuse split cards.
int vcmi_get_mcu_version(int card_id, char *text, int size)
{
    if (text == nullptr || size <= 0) {
        VCMI_LOG_ERR("vcmi_mcu_get_version input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = CheckCard(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!HasMcu()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned char reply[VCMI_MCU_REPLY_MAX] = {};
    struct vcmi_mcu_get_req req{};
    req.opcode = kOpVersion;
    req.offset = 0;
    req.length = kVersionBytes;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = reply;
    ret = vcmi_mcu_get_info_fix(card_id, &req, &rsp);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info_fix fail.ret is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    // data_len comes from the reply, so it is capped at the buffer size before the parser trusts
    // it as a byte count.
    unsigned int count = rsp.data_len < sizeof(reply) ? rsp.data_len : sizeof(reply);
    struct vcmi_mcu_version version{static_cast<int>(count), reply};
    return vcmi_mcu_version_parse(text, size, &version);
}

int vcmi_set_vrd_upgrade_stage(int card_id, int stage)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // A single stage value is valid for the VRD. Since SendStage uses one opcode for both targets,
    // this byte is what tells a VRD request from an MCU one.
    if (stage != VCMI_VRD_STAGE) {
        VCMI_LOG_ERR("input type error. input_type=%d", stage);
        return VCMI_ERR_INVALID_PARA;
    }
    ret = CheckCard(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!VrdBoard()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = SendStage(card_id, stage);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set vrd upgrade stage failed. card_id=%d, upgrade_type=%d, err=%d",
                     "set vrd upgrade stage success. card_id=%d, upgrade_type=%d", card_id, stage);
}

int vcmi_get_vrd_upgrade_status(int card_id, int *status, int *progress)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE, VCMI_LOG_LEVEL_ERR);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (status == nullptr || progress == nullptr) {
        VCMI_LOG_ERR("vcmi_get_vrd_upgrade_status input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    ret = CheckCard(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!VrdBoard()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    return QueryStatus(card_id, kStatusOfVrd, status, progress);
}

int vcmi_get_vrd_info(int card_id, char *text, int size)
{
    if (text == nullptr || size <= 0) {
        VCMI_LOG_ERR("vcmi_get_vrd_info input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = CheckCard(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!((vcmi_chip_is_finch() || vcmi_chip_is_egret() || vcmi_chip_is_crane()) && HasMcu())) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    struct vcmi_mcu_get_req req{};
    req.opcode = kOpVrdInfo;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = reinterpret_cast<unsigned char *>(text);
    // The smaller of the caller's size and 256: size 100 gives 100, size 1000 gives 256. The
    // answer goes straight into text, so this limit is what bounds the write; size is known to be
    // positive by now.
    rsp.total_len = static_cast<unsigned int>(size) < kVrdInfoMax ? static_cast<unsigned int>(size) : kVrdInfoMax;
    ret = vcmi_mcu_get_info_dynamic(card_id, &req, &rsp);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info_dynamic failed. ret is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

// Starting the bootloader upgrade changes the card, so it takes the
// root-on-physical-machine rule like the other upgrade setters.
int vcmi_mcu_start_bootloader_upgrade(int card_id, const unsigned char *image, int length)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The board is tested before the card id here, so a board without an MCU answers "not
    // supported" even for a bad id.
    if (!HasMcu()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = CheckCard(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    // A positive length also makes the cast to unsigned below exact.
    if (image == nullptr || length <= 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    ret = vcmi_mcu_set_info_dynamic(card_id, kOpBootloader, static_cast<unsigned int>(length), image);
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("start mcu upgrade bootloader failed. card_id=%d, err=%d", card_id, ret);
    } else {
        VCMI_LOG_OP("start mcu upgrade bootloader success. card_id=%d, err=%d", card_id, ret);
    }
    return ret;
}

}  // extern "C"
