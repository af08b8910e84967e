// Public setters and getters of device configuration. Checks run in the
// order permission, arguments, board, device type (except where a member
// says otherwise); the first that fails decides. Every setting ends in one
// audit line with its outcome (VcmiAudit).
#include "vcmi_config.h"
#include "vcmi_device.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_npu_convert.h"
#include "vcmi_npu_set.h"
#include "vcmi_vnpu.h"

namespace {

// Both device type texts are handed to VcmiRequireNpu as a format with a single %d. A reworded
// text has to keep exactly that one conversion, or the value printed no longer matches.
constexpr char kNotNpu[] = "device_type %d is not support.";
constexpr char kNotNpuInfo[] = "device_type is not support.%d.";
// Group ids run from 0 to the count minus one, so a count of 4 gives 3 as the last id. The range
// checks below refuse ids greater than this constant, which lets the last id itself through.
constexpr int kLastGroupId = VCMI_CAPABILITY_GROUP_COUNT - 1;
// The group_id with which vcmi_get_capability_group_info is asked for all groups at once. It lies
// just below id 0, so that member tests group_id < kAllGroups, while the delete and usage members
// test group_id < 0 and therefore reject it.
constexpr int kAllGroups = -1;
constexpr int kDdrEcc = 0;  // the memory kind the ECC switch acts on

// Shared by the getters and setters of ip and gateway, so that reading and writing are refused on
// the same hardware. Either condition is enough, and a change here moves all four members
// together.
bool NoNetworkAddresses() { return vcmi_chip_is_wren() || vcmi_is_egret_board_40(); }
// Both conditions must hold: a lark chip of another sub type is refused by the getter and the
// setter alike.
bool HasNveLevel() { return vcmi_chip_is_lark() && vcmi_is_soc_sub_type_0(); }
bool HasCpuNumConfig() { return vcmi_chip_is_finch() || vcmi_chip_is_wren(); }

// Logs a fixed text and hands back the given code, so that a refusal fits into one return
// statement. The text goes through "%s", so a percent sign in it is printed and not read as a
// conversion; a refusal that has to print a value uses the logging calls directly. The site comes
// from the caller, which ties the message to the member that refused and not to this helper.
int Refuse(const VcmiSite &site, const char *level, const char *text, int code)
{
    VcmiLogAt(site, level, "%s", text);
    return code;
}

// The shared checks of the capability-group members after their arguments.
int GroupDevice(const VcmiSite &site, int cardId, int deviceId)
{
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(cardId, deviceId, &type);
    // A failed query keeps its own code, so the caller can tell "type unknown" from the refusal
    // below.
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "vcmi_get_device_type failed. err is %d.", ret);
        return ret;
    }
    // A device of another type and an NPU chip without group support get the same message and
    // code. The support query runs only once the type is known to be NPU, because || stops at its
    // first true side. Whatever error the query gives, the caller sees VCMI_ERR_NOT_SUPPORT.
    if (type != VCMI_DEVICE_TYPE_NPU || vcmi_check_capability_group_support() != VCMI_OK) {
        return Refuse(site, VCMI_LOG_LEVEL_ERR, "The device does not support this api.", VCMI_ERR_NOT_SUPPORT);
    }
    return VCMI_OK;
}

// The shared checks of an on/off setting of an NPU chip after its own: the
// flag is 0 or 1 (a negative one is no more a switch position than 2), the
// device an NPU chip.
int SwitchOfAnNpu(const VcmiSite &site, int cardId, int deviceId, int enableFlag)
{
    // The flag is judged before the device is looked at: a flag of 2 ends in VCMI_ERR_INVALID_PARA
    // whatever the ids are, and only 0 or 1 gets as far as the device type.
    if (enableFlag < 0 || enableFlag > 1) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "enable_flag %d is invalid.", enableFlag);
        return VCMI_ERR_INVALID_PARA;
    }
    return VcmiRequireNpu(site, cardId, deviceId, VCMI_LOG_LEVEL_OP, kNotNpu);
}

}  // namespace

extern "C" {

int vcmi_get_device_p2p_enable(int card_id, int device_id, int *enable_flag)
{
    if (enable_flag == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "enable_flag is invalid.", VCMI_ERR_INVALID_PARA);
    }
    // This refusal writes no log line here; on chips other than lark and wren the caller gets the
    // code alone.
    if (!vcmi_chip_is_lark() && !vcmi_chip_is_wren()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    int ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, kNotNpu);
    // The output is written only after every check has passed. On failure the caller's variable
    // keeps its old value, so the return code has to be read first.
    if (ret == VCMI_OK) {
        *enable_flag = 0;
    }
    return ret;
}

int vcmi_set_device_mac(int card_id, int device_id, int mac_id, const char *mac_addr, unsigned int len)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (mac_addr == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "input para mac_addr is NULL.", VCMI_ERR_INVALID_PARA);
    }
    // The length must match exactly, while vcmi_get_device_mac accepts a larger buffer. With a
    // VCMI_MAC_LEN of 6, a len of 7 is refused here and accepted there.
    if (len != VCMI_MAC_LEN) {
        VCMI_LOG_ERR("input para len is invalid. len=%u.", len);
        return VCMI_ERR_INVALID_PARA;
    }
    if (mac_id < 0) {
        VCMI_LOG_ERR("input para mac_id is invalid, mac_id=%d.", mac_id);
        return VCMI_ERR_INVALID_PARA;
    }
    // The board is judged after the arguments, so a null address on this board still gives
    // VCMI_ERR_INVALID_PARA and not VCMI_ERR_NOT_SUPPORT.
    if (vcmi_is_egret_board_40()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP,
                      "board_type is egret 630n r6 and does not support set device mac.", VCMI_ERR_NOT_SUPPORT);
    }
    ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_OP, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_set_npu_device_mac(card_id, device_id, mac_id, mac_addr, static_cast<int>(len));
    // The failure text has one conversion more than there are arguments after the texts: its last,
    // err, stands for ret, which is passed in front. The success text has just as many as the
    // arguments. Here that is four against three, and the same pairing holds for the other
    // VcmiAudit calls, so a new argument must go into both texts, ahead of err.
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set device mac failed.card_id=%d,device_id=%d,mac_id=%d,err=%d",
                     "set device mac success. card_id=%d, device_id=%d mac_id=%d", card_id, device_id, mac_id);
}

int vcmi_get_device_mac(int card_id, int device_id, int mac_id, char *mac_addr, unsigned int len)
{
    // The permission rule applies only on the board that is refused further down. There a caller
    // without the permission gets the permission error first, and one who has it gets
    // VCMI_ERR_NOT_SUPPORT. The board is tested twice so that the argument checks can stand
    // between the two steps; on other boards this member asks for no permission.
    if (vcmi_is_egret_board_40()) {
        int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
        if (ret != VCMI_OK) {
            return ret;
        }
    }
    if (mac_addr == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "input para mac_addr is NULL.", VCMI_ERR_INVALID_PARA);
    }
    // A minimum and not an exact size: a larger buffer passes, and its full length is handed to
    // the lower call.
    if (len < VCMI_MAC_LEN) {
        VCMI_LOG_ERR("input para len is invalid. len=%u.", len);
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_is_egret_board_40()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "This device does not support get device mac.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    int ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    // A read leaves no audit line; the result of the lower call is returned as it is.
    return vcmi_get_npu_device_mac(card_id, device_id, mac_id, mac_addr, static_cast<int>(len));
}

int vcmi_set_device_share_enable(int card_id, int device_id, int enable_flag)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Covers both remaining checks, first the flag's range and then the device type. There is no
    // board check between them for this setting.
    ret = SwitchOfAnNpu(VCMI_SITE, card_id, device_id, enable_flag);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_set_npu_device_share_enable(card_id, device_id, enable_flag);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set share enable failed. card_id=%d, device_id=%d, enable_flag=%d, err=%d",
                     "set share enable success. card_id=%d, device_id=%d, enable_flag=%d", card_id, device_id,
                     enable_flag);
}

int vcmi_set_device_ecc_enable(int card_id, int device_id, int device_type, int enable_flag)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // device_type is the caller's argument and says what the switch is meant for; the type of the
    // addressed device is checked separately in the next step. A wrong value counts as unsupported
    // and not as an invalid argument, and it is refused before enable_flag is looked at.
    if (device_type != VCMI_ECC_ENABLE_DEVICE_TYPE) {
        VCMI_LOG_OP("device_type %d is not support.", device_type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = SwitchOfAnNpu(VCMI_SITE, card_id, device_id, enable_flag);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The lower call gets kDdrEcc and not the caller's device_type, which serves only for the
    // check above and the log texts.
    ret = vcmi_set_npu_device_ecc_enable(card_id, device_id, kDdrEcc, enable_flag);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set ecc enable failed. card_id=%d, device_id=%d, vcmi_device_type=%d, enable_flag=%d, err=%d",
                     "set ecc enable success. card_id=%d, device_id=%d, vcmi_device_type=%d, enable_flag=%d",
                     card_id, device_id, device_type, enable_flag);
}

int vcmi_get_device_share_enable(int card_id, int device_id, int *enable_flag)
{
    if (enable_flag == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "enable_flag is NULL", VCMI_ERR_INVALID_PARA);
    }
    // A failed check is logged at info level here, whereas the matching setter passes
    // VCMI_LOG_LEVEL_OP through SwitchOfAnNpu.
    int ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_INFO, kNotNpuInfo);
    if (ret != VCMI_OK) {
        return ret;
    }
    return vcmi_get_npu_device_share_enable(card_id, device_id, enable_flag);
}

int vcmi_get_nve_level(int card_id, int device_id, int *nve_level)
{
    if (nve_level == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "nve_level is NULL", VCMI_ERR_INVALID_PARA);
    }
    if (!HasNveLevel()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "This device does not support get nve level.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    int ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The configuration item is read with a size of 1, so it goes into a single byte first and is
    // widened to int afterwards. Reading straight into *nve_level would fill one byte of the int
    // and leave the others as they were. The detour also keeps the caller's value unchanged when
    // the read fails.
    unsigned char level = 0;
    ret = vcmi_get_user_config(card_id, device_id, "get_nve_level", 1, &level);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_user_config failed. err is %d.", ret);
        return ret;
    }
    *nve_level = level;
    return VCMI_OK;
}

int vcmi_set_nve_level(int card_id, int device_id, int nve_level)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // This range check has to stand before the cast to one byte below. Without it a value such as
    // 256 would be cut down to 0 and stored as a different level from the one asked for.
    if (nve_level < 0 || nve_level > VCMI_NVE_LEVEL_MAX) {
        VCMI_LOG_ERR("nve_level is invalid. nve_level=%d", nve_level);
        return VCMI_ERR_INVALID_PARA;
    }
    if (!HasNveLevel()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP, "This device does not support set nve level.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    unsigned char level = static_cast<unsigned char>(nve_level);
    // The level is read and written under two different item names, "get_nve_level" and
    // "set_nve_level", whereas the CPU number configuration uses "cpu_num_cfg" both ways.
    ret = vcmi_set_user_config(card_id, device_id, "set_nve_level", 1, &level);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set nve level failed. card_id=%d, device_id=%d, nve_level=%d, err=%d",
                     "set nve level success. card_id=%d, device_id=%d, nve_level=%d", card_id, device_id, nve_level);
}

int vcmi_set_device_clear_pcie_error(int card_id, int device_id)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_OP, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Here the device type comes before the board's ability. A device that is no NPU chip is
    // therefore refused for its type even where clearing PCIe errors is unsupported too.
    if (!vcmi_is_pcie_supported()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP, "This device does not support clear pcie error.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    ret = vcmi_set_npu_device_clear_pcie_error(card_id, device_id);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP, "clear pcie error failed. card_id=%d, device_id=%d, err=%d",
                     "clear pcie error success. card_id=%d, device_id=%d", card_id, device_id);
}

int vcmi_set_device_clear_ecc_statistics_info(int card_id, int device_id)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Belongs to the permission step: a split card is refused with VCMI_ERR_NO_PERMISSION right
    // after the root check, before the device type is looked at.
    if (vcmi_check_card_is_split_phy(card_id)) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP,
                      "In the vNPU scenario, this device does not support "
                      "vcmi_set_device_clear_ecc_statistics_info.\n",
                      VCMI_ERR_NO_PERMISSION);
    }
    ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_OP, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_clear_npu_ecc_statistics_info(card_id, device_id);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "clear ecc statistics info failed. card_id=%d, device_id=%d, err=%d",
                     "clear ecc statistics info success. card_id=%d, device_id=%d", card_id, device_id);
}

int vcmi_get_device_gateway(int card_id, int device_id, int input_type, int port_id, struct vsmi_ip_addr *gateway)
{
    if (gateway == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "gateway is NULL", VCMI_ERR_INVALID_PARA);
    }
    if (input_type < 0 || input_type > 1) {
        VCMI_LOG_ERR("input_type is invalid. input_type=%d", input_type);
        return VCMI_ERR_INVALID_PARA;
    }
    // The getter asks the board before the device type; vcmi_set_device_gateway does it the other
    // way round.
    if (NoNetworkAddresses()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP, "This device does not support get device gateway.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    int ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    return vcmi_get_npu_device_gateway(card_id, device_id, input_type, port_id, gateway);
}

int vcmi_set_device_gateway(int card_id, int device_id, int input_type, int port_id,
                            const struct vsmi_ip_addr *gateway)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Stands before the argument checks, so a split card gives VCMI_ERR_NO_PERMISSION even when
    // gateway is null.
    if (vcmi_check_card_is_split_phy(card_id)) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP,
                      "In the vNPU scenario, this device does not support vcmi_set_device_gateway.",
                      VCMI_ERR_NO_PERMISSION);
    }
    if (gateway == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "gateway is NULL", VCMI_ERR_INVALID_PARA);
    }
    if (input_type < 0 || input_type > 1) {
        VCMI_LOG_ERR("input_type is invalid. input_type=%d", input_type);
        return VCMI_ERR_INVALID_PARA;
    }
    // The device type is judged before the board here. For a device that is no NPU chip on a wren
    // chip, this setter reports the type, while the getter reports the missing support.
    ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_OP, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (NoNetworkAddresses()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP, "This device does not support set device gateway.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    // The range check above lets 0 and 1 through, but heron and egret chips take only 1. An
    // input_type of 0 is a legal value in itself, so on these chips it ends in
    // VCMI_ERR_NOT_SUPPORT, while 2 has already ended in VCMI_ERR_INVALID_PARA.
    if ((vcmi_chip_is_heron() || vcmi_chip_is_egret()) && input_type != 1) {
        VCMI_LOG_OP("This device does not support this input_type. input_type=%d", input_type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = vcmi_set_npu_device_gateway(card_id, device_id, input_type, port_id, gateway);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set device gateway failed. card_id=%d, device_id=%d, port_id=%d, err=%d",
                     "set device gateway success. card_id=%d, device_id=%d port_id=%d", card_id, device_id, port_id);
}

int vcmi_set_device_ip(int card_id, int device_id, int input_type, int port_id, const struct vsmi_ip_addr *ip,
                       const struct vsmi_ip_addr *mask)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (ip == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "input para ip is NULL.", VCMI_ERR_INVALID_PARA);
    }
    // Address and mask are set by one call, so both are required; a caller who wants to change one
    // has to pass the other as well. Each has its own message, and ip is reported first when both
    // are null.
    if (mask == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "input para mask is NULL.", VCMI_ERR_INVALID_PARA);
    }
    if (input_type < 0 || input_type > 1) {
        VCMI_LOG_ERR("input para input_type is invalid. input_type=%d.", input_type);
        return VCMI_ERR_INVALID_PARA;
    }
    // Device type before board, the same order as in vcmi_set_device_gateway and the reverse of
    // vcmi_get_device_ip.
    ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_OP, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (NoNetworkAddresses()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP, "This device does not support set device ip.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    ret = vcmi_set_npu_device_ip(card_id, device_id, input_type, port_id, ip, mask);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set device ip failed. card_id=%d, device_id=%d, port_id=%d, err=%d",
                     "set device ip success. card_id=%d, device_id=%d port_id=%d", card_id, device_id, port_id);
}

int vcmi_get_device_ip(int card_id, int device_id, int input_type, int port_id, struct vsmi_ip_addr *ip,
                       struct vsmi_ip_addr *mask)
{
    // Both outputs are required, even from a caller who is interested in only one of them.
    if (ip == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "input para ip is NULL.", VCMI_ERR_INVALID_PARA);
    }
    if (mask == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "input para mask is NULL.", VCMI_ERR_INVALID_PARA);
    }
    if (input_type < 0 || input_type > 1) {
        VCMI_LOG_ERR("input para input_type is invalid. input_type=%d.", input_type);
        return VCMI_ERR_INVALID_PARA;
    }
    if (NoNetworkAddresses()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP, "This device does not support get device ip.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    int ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    return vcmi_get_npu_device_ip(card_id, device_id, input_type, port_id, ip, mask);
}

int vcmi_get_device_cpu_num_config(int card_id, int device_id, unsigned char *buf, unsigned int buf_size)
{
    // A null buffer and a wrong size share one message, which prints the size alone. The cast is
    // there for %d and does not affect the check: a size of 4294967295 is refused and shows up as
    // -1.
    if (buf == nullptr || buf_size != VCMI_CPU_NUM_CFG_SIZE) {
        VCMI_LOG_ERR("cpu_num_config is null or buf size %d is invaild", static_cast<int>(buf_size));
        return VCMI_ERR_INVALID_PARA;
    }
    if (!HasCpuNumConfig()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP, "This device does not support get cpu num cfg.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    // As this and the setter's check take the same text, the log level is what sets them apart:
    // info for the read, error for the write.
    int ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_INFO, kNotNpuInfo);
    if (ret != VCMI_OK) {
        return ret;
    }
    return vcmi_get_user_config(card_id, device_id, "cpu_num_cfg", VCMI_CPU_NUM_CFG_SIZE, buf);
}

int vcmi_set_device_cpu_num_config(int card_id, int device_id, const unsigned char *buf, unsigned int buf_size)
{
    // The log level is named here; most members leave the argument out and take the default of
    // VcmiRequire.
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE, VCMI_LOG_LEVEL_ERR);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (buf == nullptr || buf_size != VCMI_CPU_NUM_CFG_SIZE) {
        VCMI_LOG_ERR("cpu_num_config is null or buf size %d is invaild", static_cast<int>(buf_size));
        return VCMI_ERR_INVALID_PARA;
    }
    // The same chip test as in the getter, so what can be written on a chip can also be asked for
    // there.
    if (!HasCpuNumConfig()) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_OP, "This device does not support set cpu num cfg.",
                      VCMI_ERR_NOT_SUPPORT);
    }
    ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, kNotNpuInfo);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_set_npu_device_user_config(card_id, device_id, "cpu_num_cfg", VCMI_CPU_NUM_CFG_SIZE, buf);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP, "set cpu num config failed. card_id=%d, device_id=%d,err=%d",
                     "set cpu num config success. card_id=%d, device_id=%d", card_id, device_id);
}

int vcmi_create_capability_group(int card_id, int device_id, int ts_id,
                                 const struct vsmi_capability_group_info *group)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE, VCMI_LOG_LEVEL_ERR);
    // Each step runs only while ret is still VCMI_OK, so the first failure skips the rest and is
    // what the single return below hands back. The order matters: group is read for its group_id
    // in the audit line, after the parameter check has passed.
    if (ret == VCMI_OK) {
        ret = vcmi_check_capability_group_para(ts_id, group);
    }
    if (ret == VCMI_OK) {
        ret = GroupDevice(VCMI_SITE, card_id, device_id);
    }
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_npu_create_capability_group(card_id, device_id, ts_id, group);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_ERR,
                     "create capability group failed. card_id=%d, device_id=%d, ts_id=%d, group_id=%u, err=%d",
                     "create capability group success. card_id=%d, device_id=%d, ts_id=%d, group_id=%u", card_id,
                     device_id, ts_id, group->group_id);
}

int vcmi_delete_capability_group(int card_id, int device_id, int ts_id, int group_id)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Only ts_id 0 is accepted. The kAllGroups value is refused too, so groups are deleted one at
    // a time.
    if (ts_id != 0 || group_id < 0 || group_id > kLastGroupId) {
        VCMI_LOG_ERR("parameter invalid. ts_id=%d, group_id=%d", ts_id, group_id);
        return VCMI_ERR_INVALID_PARA;
    }
    ret = GroupDevice(VCMI_SITE, card_id, device_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The literal 0 equals ts_id, since any other value was refused above; the log texts can
    // therefore print ts_id itself.
    ret = vcmi_npu_delete_capability_group(card_id, device_id, 0, group_id);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_ERR,
                     "delete capability group failed. card_id=%d, device_id=%d, ts_id=%d, group_id=%u, err=%d",
                     "delete capability group success. card_id=%d, device_id=%d, ts_id=%d, group_id=%u", card_id,
                     device_id, ts_id, static_cast<unsigned int>(group_id));
}

int vcmi_get_capability_group_info(int card_id, int device_id, int ts_id, int group_id,
                                   struct vsmi_capability_group_info *groups, int group_count)
{
    // Reading the groups asks for the user rule, while creating and deleting them ask for the root
    // rule.
    int ret = VcmiRequire(VcmiRule::UserOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (ts_id != 0 || groups == nullptr || group_count <= 0 || group_id < kAllGroups || group_id > kLastGroupId) {
        VCMI_LOG_ERR("parameter invalid. ts_id=%d, group_id=%d, group_count=%d", ts_id, group_id, group_count);
        return VCMI_ERR_INVALID_PARA;
    }
    // Asking for all groups needs room for every one of them. With a count of 4, a group_count of
    // 3 is refused and 4 is accepted, while a single group needs room for just one. The check runs
    // before the device is queried, so a short array is not handed on.
    if (group_id == kAllGroups && group_count < VCMI_CAPABILITY_GROUP_COUNT) {
        VCMI_LOG_ERR("group_count [%d] invalid, the value should be bigger than 4!", group_count);
        return VCMI_ERR_INVALID_PARA;
    }
    ret = GroupDevice(VCMI_SITE, card_id, device_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_npu_get_capability_group_info(card_id, device_id, 0, group_id, groups, group_count);
    // Only a failure is logged; a successful read returns silently.
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get capability group failed. card_id=%d, device_id=%d, ts_id=%d, group_id=%u, err=%d", card_id,
                     device_id, ts_id, static_cast<unsigned int>(group_id), ret);
    }
    return ret;
}

int vcmi_get_capability_group_aicore_usage(int card_id, int device_id, int group_id, int *rate)
{
    int ret = VcmiRequire(VcmiRule::UserOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (rate == nullptr) {
        return Refuse(VCMI_SITE, VCMI_LOG_LEVEL_ERR, "rate invalid.", VCMI_ERR_INVALID_PARA);
    }
    // Usage is read for one group at a time, so the -1 that vcmi_get_capability_group_info accepts
    // is out of range here.
    if (group_id < 0 || group_id > kLastGroupId) {
        VCMI_LOG_ERR("group_id [%d] invalid, the value should be 0~3!", group_id);
        return VCMI_ERR_INVALID_PARA;
    }
    ret = GroupDevice(VCMI_SITE, card_id, device_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The lower call delivers an unsigned value and the caller expects an int, so a local variable
    // stands between them. It also leaves *rate untouched when the query fails.
    unsigned int usage = 0;
    ret = vcmi_npu_get_capability_group_aicore_usage(card_id, device_id, group_id, &usage);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get capability aicore usage failed. card_id=%d, device_id=%d, group_id=%u, err=%d", card_id,
                     device_id, static_cast<unsigned int>(group_id), ret);
        return ret;
    }
    *rate = static_cast<int>(usage);
    return VCMI_OK;
}

}  // extern "C"
