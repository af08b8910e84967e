// The public setters and getters of device configuration, the NPU back-end
// settings and the named user configuration items: who may call them where,
// their argument and board rules, the audit lines and what reaches the
// driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "npu_machine.h"

namespace {

using card_test::CardDescription;
using card_test::Finch;
using card_test::NpuMachineTest;
using testsupport::ScopedEnv;

// Who the caller is in a table case. Enter turns each value into the cached environment flags, the
// simulated uid and the machine keys. The two container values share the cached flag and differ
// only in container_flag, which tells whether the driver reports a container too.
enum class Env { RootPhysical, User, RootVm, RootPrivilegedContainer, RootContainer };

// Most root-only refusals share this text. Logged compares a record from its first to its last
// character, so the wording here has to match the library's to the letter.
const char kRootOnly[] = "Operation not permitted, only root user on physical machine can call this api.";

// Fixture for tests that run the settings against one simulated card. Tests change the machine
// through desc and Redescribe, and change the board the library believes it is on through
// g_board_details.
class SettingsTest : public NpuMachineTest {
protected:
    // A finch pair card; chip 0 has a MAC, a gateway and two capability
    // groups.
    void StartCard(const std::string &machineKeys = "")
    {
        // The description is kept in the member because Enter and the split-card test edit it
        // later and describe the machine anew from it. Starting from Finch() each time drops keys
        // that an earlier call added.
        desc = Finch();
        desc.machineKeys = machineKeys;
        // Groups 0 and 1 exist from the start and group 2 is free, which the create, conflict and
        // delete cases rely on. Chip 1 gets none of these keys, so reading cpu_num_cfg from device
        // 1 finds nothing.
        desc.chip0Keys = "mac.0 = 00:11:22:33:44:55\ngateway.1.0 = 10.0.0.1\ncapability_group.0.0 = 4 0xf\n"
                         "capability_group.0.1 = 2 0x30\nuser_config.cpu_num_cfg = 0x020002\n";
        Start(desc);
    }

    // Puts the process into the given environment and wipes the recorded driver calls and logs. It
    // has to be the last step before the operation under test, since whatever was recorded earlier
    // is lost. The uid override is only ever set here, so the caller must reset uid before the
    // next environment.
    void Enter(Env env)
    {
        // All three flags start from 0, so a vm or container flag from the previous case cannot
        // leak into this one.
        g_vcmiEnv = VcmiEnvCache{0, 0, 0};
        std::string keys;
        switch (env) {
            case Env::RootPhysical:
                break;
            case Env::User:
                // Being a user takes two settings: the cached flag that the library reads and the
                // uid override in the environment.
                g_vcmiEnv.nonroot = 1;
                uid.emplace("ZENTRA_SIM_UID", std::string("1000"));
                break;
            case Env::RootVm:
                g_vcmiEnv.vm = 1;
                keys = "host_flag = 0\n";
                break;
            case Env::RootPrivilegedContainer:
                g_vcmiEnv.container = 1;
                break;
            case Env::RootContainer:
                g_vcmiEnv.container = 1;
                keys = "container_flag = 1\n";
                break;
        }
        // The keys are replaced, not appended, so an empty string removes the flags of the
        // previous case. Machine keys that were handed to StartCard are lost here as well.
        desc.machineKeys = keys;
        Redescribe(desc);
        // A virtual machine shows in three places that have to agree: the cached flag, the
        // host_flag key and the product name that dmidecode prints.
        if (env == Env::RootVm) {
            root.FakeProgram("/usr/sbin/dmidecode", "Product Name: KVM Virtual Machine\n");
        }
        // Cleared after the redescription so that only what the operation does itself is counted.
        // Both log places go, because a user's records may lie under the home directory while
        // root's lie in /var/log.
        root.Remove("/sim/calls");
        root.Remove("/var/log");
        root.Remove("/home/u/var/log");
    }

    // A record in the log of that level, wherever the user's logs go.
    bool Logged(const std::string &level, const std::string &text) const
    {
        // Both directories are searched, so a case need not say where the logs of its caller end
        // up.
        for (const char *dir : {"/var/log/", "/home/u/var/log/"}) {
            std::string path = std::string(dir) + "cardtools_" + level + ".log";
            // The text must follow the "]:" of the record's prefix directly and run to the line
            // end. An expected "mode is invalid! mode=2" is therefore not satisfied by a record
            // that ends in "mode=25", nor by one with words in front.
            if (root.Exists(path) && root.ReadFile(path).find("]:" + text + "\r\n") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    bool DriverCalled(const std::string &function) const
    {
        auto calls = Calls();
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::string &l) { return l.rfind(function + " ", 0) == 0; });
    }

    // The description the simulated machine was last given. An edit has no effect until Redescribe
    // is called with it.
    CardDescription desc;
    // Holds a value only while a case runs as a user, and CaseTable empties it after each row.
    std::optional<ScopedEnv> uid;
};

// One row of the table: a board, a caller, an operation and what must be seen afterwards in the
// result, the log and the driver's call record.
struct Case {
    const char *name;
    std::function<void()> board;  // changes the card table after the start
    // Applied after board, since Enter also clears the calls and logs.
    Env env;
    std::function<int()> op;
    // Compared with the result of op. It also helps decide whether the driver must have been
    // reached, see CaseTable.
    int code;
    // May be null only together with line, because Logged takes it as a std::string.
    const char *level;
    const char *line;    // a whole log record of that level
    // Matched as a prefix of a recorded call. A bare name is enough for a refusal, where no such
    // call may appear; with arguments behind it, the call is required even when the operation
    // fails.
    const char *driver;  // the driver function the operation reaches
};

// Leaves the finch card as it was started, which is board 151.
void Keep() {}
// Changes only the details the library has cached. The simulated machine is still described as a
// finch card, so a refusal in these cases comes from the library's own board rule. Kind and id are
// set together because the rule concerns this one board.
void Egret40()
{
    g_board_details.chip_kind = VCMI_CHIP_EGRET;
    g_board_details.board_id = 40;
}
// Sets the chip kind alone; the board id stays that of the finch card.
void Wren() { g_board_details.chip_kind = VCMI_CHIP_WREN; }
void Heron() { g_board_details.chip_kind = VCMI_CHIP_HERON; }
// The board on which the capability group calls are accepted. The chip kind remains finch.
void Board104() { g_board_details.board_id = 104; }
void Lark() { g_board_details.chip_kind = VCMI_CHIP_LARK; }

// Six different bytes, so a wrong order or a lost byte shows in the recorded call as something
// other than 000102030405.
const char kMac[6] = {0, 1, 2, 3, 4, 5};

// An IPv4 address for the address setters. On a little-endian machine the value lies in memory as
// the bytes 10, 0, 0, 1.
vsmi_ip_addr Ip()
{
    vsmi_ip_addr a{};
    a.addr.ip4 = 0x0100000a;
    return a;
}

// A creation request for group 2, which StartCard leaves free. The 255s are the values the library
// accepts: with sdma 255 the group is created, with 254 the same request is refused as invalid.
vsmi_capability_group_info Group(unsigned int sdma = 255)
{
    vsmi_capability_group_info g{};
    g.group_id = 2;
    g.aicore_number = 2;
    g.aivector_number = 255;
    g.sdma_number = sdma;
    g.aicpu_number = 255;
    g.active_sq_number = 255;
    return g;
}

// Writes an item to device 0 from a buffer whose first byte is 1. The size is passed on as given,
// so a case can claim 0 or 8 bytes; it must not exceed the 16 of the buffer. With the default size
// the driver records "1 mac_info 01".
int SetItem(const char *name, unsigned int size = 1)
{
    unsigned char buf[16] = {1};
    return vcmi_set_user_config(0, 0, name, size, buf);
}

// Reads one byte of an item. Device 2 is the MCU on this card, which is how a case reaches the
// device type check.
int GetItem(const char *name, int device = 0)
{
    unsigned char buf[16] = {};
    return vcmi_get_user_config(0, device, name, 1, buf);
}

// Several rows break two rules at once to pin down which check comes first. The first one passes a
// null MAC of length 0 as a user and still expects the permission error, so the caller is checked
// before the arguments.
const Case kCases[] = {
    // MAC
    {"set mac as a user", Keep, Env::User, [] { return vcmi_set_device_mac(0, 0, 0, nullptr, 0); },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", kRootOnly, "vsmi_set_mac_addr"},
    {"set mac in a vm", Keep, Env::RootVm, [] { return vcmi_set_device_mac(0, 0, 0, kMac, 6); },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", kRootOnly, "vsmi_set_mac_addr"},
    {"set mac of 5 bytes", Keep, Env::RootPhysical, [] { return vcmi_set_device_mac(0, 0, 0, kMac, 5); },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "input para len is invalid. len=5.", "vsmi_set_mac_addr"},
    {"set mac id -1", Keep, Env::RootPhysical, [] { return vcmi_set_device_mac(0, 0, -1, kMac, 6); },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "input para mac_id is invalid, mac_id=-1.", "vsmi_set_mac_addr"},
    {"set mac on egret 40", Egret40, Env::RootPhysical, [] { return vcmi_set_device_mac(0, 0, 0, kMac, 6); },
     VCMI_ERR_NOT_SUPPORT, "LOG_OP", "board_type is egret 630n r6 and does not support set device mac.",
     "vsmi_set_mac_addr"},
    {"set mac of the mcu", Keep, Env::RootPhysical, [] { return vcmi_set_device_mac(0, 2, 0, kMac, 6); },
     VCMI_ERR_NOT_SUPPORT, "LOG_OP", "device_type 1 is not support.", "vsmi_set_mac_addr"},
    {"set mac", Keep, Env::RootPhysical, [] { return vcmi_set_device_mac(0, 1, 0, kMac, 6); }, VCMI_OK, "LOG_OP",
     "set device mac success. card_id=0, device_id=1 mac_id=0", "vsmi_set_mac_addr 1 0 6 000102030405"},
    {"get mac as a user on egret 40", Egret40, Env::User,
     [] {
         // The same call as in the next row, which succeeds. The two together show that a plain
         // user may read the MAC in general but not on this board.
         char mac[18];
         return vcmi_get_device_mac(0, 0, 0, mac, sizeof(mac));
     },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", kRootOnly, "vsmi_get_mac_addr"},
    {"get mac as a user", Keep, Env::User,
     [] {
         char mac[18];
         return vcmi_get_device_mac(0, 0, 0, mac, sizeof(mac));
     },
     VCMI_OK, nullptr, nullptr, "vsmi_get_mac_addr 0 0 18"},
    // Sharing, NVE level
    {"share flag 2", Keep, Env::RootPhysical, [] { return vcmi_set_device_share_enable(0, 0, 2); },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "enable_flag 2 is invalid.", "vsmi_set_device_info"},
    {"share on", Keep, Env::RootPhysical, [] { return vcmi_set_device_share_enable(0, 0, 1); }, VCMI_OK, "LOG_OP",
     "set share enable success. card_id=0, device_id=0, enable_flag=1", "vsmi_set_device_info 0 32769 0 4 01000000"},
    {"nve level outside lark soc boards", Keep, Env::RootPhysical,
     [] {
         // The getter refuses this card for its board, while the next row's setter reports the bad
         // level 4 on the very same card. The setter thus looks at the level's range before it
         // looks at the board.
         int level = 0;
         return vcmi_get_nve_level(0, 0, &level);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_ERR", "This device does not support get nve level.", "vsmi_get_user_config"},
    {"nve level 4", Keep, Env::RootPhysical, [] { return vcmi_set_nve_level(0, 0, 4); }, VCMI_ERR_INVALID_PARA,
     "LOG_ERR", "nve_level is invalid. nve_level=4", "vsmi_set_user_config"},
    // Counters
    {"clear pcie errors", Keep, Env::RootPhysical, [] { return vcmi_set_device_clear_pcie_error(0, 1); }, VCMI_OK,
     "LOG_OP", "clear pcie error success. card_id=0, device_id=1", "vsmi_clear_pcie_error_rate 1"},
    {"clear ecc statistics as a user", Keep, Env::User,
     [] { return vcmi_set_device_clear_ecc_statistics_info(0, 0); }, VCMI_ERR_NO_PERMISSION, "LOG_OP", kRootOnly,
     "vsmi_clear_ecc_isolated_statistics_info"},
    {"clear ecc statistics", Keep, Env::RootPhysical, [] { return vcmi_set_device_clear_ecc_statistics_info(0, 0); },
     VCMI_OK, "LOG_OP", "clear ecc statistics info success. card_id=0, device_id=0",
     "vsmi_clear_ecc_isolated_statistics_info 0"},
    // Addresses
    {"get gateway on wren", Wren, Env::RootPhysical,
     [] {
         vsmi_ip_addr g{};
         return vcmi_get_device_gateway(0, 0, 1, 0, &g);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_OP", "This device does not support get device gateway.", "vsmi_get_gateway_addr"},
    {"get gateway of input type 2", Keep, Env::RootPhysical,
     [] {
         // Type 2 is out of range for any caller here, while type 1 is accepted in the next row.
         vsmi_ip_addr g{};
         return vcmi_get_device_gateway(0, 0, 2, 0, &g);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "input_type is invalid. input_type=2", "vsmi_get_gateway_addr"},
    {"get gateway as a user", Keep, Env::User,
     [] {
         // Reading the gateway needs no root. The row has no log line, so only the result and the
         // driver call are checked.
         vsmi_ip_addr g{};
         return vcmi_get_device_gateway(0, 0, 1, 0, &g);
     },
     VCMI_OK, nullptr, nullptr, "vsmi_get_gateway_addr 0 1 0"},
    {"set gateway of input type 0 on heron", Heron, Env::RootPhysical,
     [] {
         // The address is a valid one, so the refusal can only come from input type 0 on this chip
         // kind.
         vsmi_ip_addr g = Ip();
         return vcmi_set_device_gateway(0, 0, 0, 0, &g);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_OP", "This device does not support this input_type. input_type=0",
     "vsmi_set_gateway_addr"},
    {"set gateway", Keep, Env::RootPhysical,
     [] {
         // Port 3 differs from the input type 1 and the device 0, so arguments passed in the wrong
         // order would not match "0 1 3".
         vsmi_ip_addr g = Ip();
         return vcmi_set_device_gateway(0, 0, 1, 3, &g);
     },
     VCMI_OK, "LOG_OP", "set device gateway success. card_id=0, device_id=0 port_id=3", "vsmi_set_gateway_addr 0 1 3"},
    {"set ip without mask", Keep, Env::RootPhysical,
     [] {
         // The address is valid and only the mask is missing, which has a message of its own.
         vsmi_ip_addr a = Ip();
         return vcmi_set_device_ip(0, 0, 0, 0, &a, nullptr);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "input para mask is NULL.", "vsmi_set_device_ip_address"},
    {"set ip on egret 40", Egret40, Env::RootPhysical,
     [] {
         // One address serves as both address and mask, as the call is refused for the board
         // whatever they hold.
         vsmi_ip_addr a = Ip();
         return vcmi_set_device_ip(0, 0, 0, 0, &a, &a);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_OP", "This device does not support set device ip.", "vsmi_set_device_ip_address"},
    {"set ip", Keep, Env::RootPhysical,
     [] {
         // Device 1, input type 0 and port 2 are all different, so the recorded "1 0 2" proves
         // that each reached its own place.
         vsmi_ip_addr a = Ip();
         return vcmi_set_device_ip(0, 1, 0, 2, &a, &a);
     },
     VCMI_OK, "LOG_OP", "set device ip success. card_id=0, device_id=1 port_id=2", "vsmi_set_device_ip_address 1 0 2"},
    // CPU-number configuration
    {"get cpu num cfg on heron", Heron, Env::RootPhysical,
     [] {
         // Left uninitialised on purpose: the call is refused and nobody reads the buffer.
         unsigned char b[16];
         return vcmi_get_device_cpu_num_config(0, 0, b, 16);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_OP", "This device does not support get cpu num cfg.", "vsmi_get_user_config"},
    {"get cpu num cfg into 8 bytes", Keep, Env::RootPhysical,
     [] {
         // The array is large enough; only the claimed size is wrong, since this item must be
         // exactly 16 bytes.
         unsigned char b[16];
         return vcmi_get_device_cpu_num_config(0, 0, b, 8);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "cpu_num_config is null or buf size 8 is invaild", "vsmi_get_user_config"},
    {"set cpu num cfg as a user", Keep, Env::User,
     [] {
         // The same bytes as in the accepted row below, so the caller is the only reason for the
         // refusal. This refusal goes to LOG_ERR, whereas the one for the MAC goes to LOG_OP.
         unsigned char b[16] = {4, 0, 4};
         return vcmi_set_device_cpu_num_config(0, 0, b, 16);
     },
     VCMI_ERR_NO_PERMISSION, "LOG_ERR", kRootOnly, "vsmi_set_user_config"},
    {"set cpu num cfg", Keep, Env::RootPhysical,
     [] {
         // The driver must receive all 16 bytes: 04 00 04 followed by the 13 zeros that the
         // initialiser leaves.
         unsigned char b[16] = {4, 0, 4};
         return vcmi_set_device_cpu_num_config(0, 0, b, 16);
     },
     VCMI_OK, "LOG_OP", "set cpu num config success. card_id=0, device_id=0",
     "vsmi_set_user_config 0 16 cpu_num_cfg 04000400000000000000000000000000"},
    // Capability groups
    {"create a group with 254 sdma channels", Board104, Env::RootPhysical,
     [] {
         auto g = Group(254);
         return vcmi_create_capability_group(0, 0, 0, &g);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR",
     "para of group_info invalid. aivector_number=255,sdma_number=254, aicpu_number=255, active_sq_number=255",
     "vsmi_create_capability_group"},
    {"create a group on board 151", Keep, Env::RootPhysical,
     [] {
         // A request that board 104 accepts, made as root, so that only the board can be the
         // cause.
         auto g = Group();
         return vcmi_create_capability_group(0, 0, 0, &g);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_ERR", "The device does not support this api.", "vsmi_create_capability_group"},
    {"create a group as a user", Board104, Env::User,
     [] {
         auto g = Group();
         return vcmi_create_capability_group(0, 0, 0, &g);
     },
     VCMI_ERR_NO_PERMISSION, "LOG_ERR", kRootOnly, "vsmi_create_capability_group"},
    {"create a group", Board104, Env::RootPhysical,
     [] {
         auto g = Group();
         return vcmi_create_capability_group(0, 0, 0, &g);
     },
     VCMI_OK, "LOG_OP", "create capability group success. card_id=0, device_id=0, ts_id=0, group_id=2",
     "vsmi_create_capability_group 0 0 2"},
    {"create a group that exists", Board104, Env::RootPhysical,
     [] {
         // Group 1 is already there from StartCard. The library passes the request on and the
         // driver's refusal comes back as a conflict, which is why this failing row names the
         // driver call with its arguments.
         auto g = Group();
         g.group_id = 1;
         return vcmi_create_capability_group(0, 0, 0, &g);
     },
     VCMI_ERR_CONFLICT, "LOG_ERR",
     "create capability group failed. card_id=0, device_id=0, ts_id=0, group_id=1, err=-8020",
     "vsmi_create_capability_group 0 0 1"},
    {"delete group 4", Board104, Env::RootPhysical, [] { return vcmi_delete_capability_group(0, 0, 0, 4); },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "parameter invalid. ts_id=0, group_id=4", "vsmi_delete_capability_group"},
    {"delete a group", Board104, Env::RootPhysical, [] { return vcmi_delete_capability_group(0, 0, 0, 1); }, VCMI_OK,
     "LOG_OP", "delete capability group success. card_id=0, device_id=0, ts_id=0, group_id=1",
     "vsmi_delete_capability_group 0 0 1"},
    {"every group into 3 records", Board104, Env::User,
     [] {
         // A group id of -1 asks for every group and needs room for 4 records. The claimed count
         // of 3 is refused, although the array itself has 4.
         vsmi_capability_group_info g[4];
         return vcmi_get_capability_group_info(0, 0, 0, -1, g, 3);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "group_count [3] invalid, the value should be bigger than 4!",
     "vsmi_get_capability_group"},
    {"every group into 4 records", Board104, Env::User,
     [] {
         vsmi_capability_group_info g[4];
         return vcmi_get_capability_group_info(0, 0, 0, -1, g, 4);
     },
     VCMI_OK, nullptr, nullptr, "vsmi_get_capability_group 0 0 -1 4"},
    {"groups in a vm", Board104, Env::RootVm,
     [] {
         // Even root is refused in a virtual machine, while a plain user on the physical machine
         // may read the groups. Place matters here, not privilege.
         vsmi_capability_group_info g[4];
         return vcmi_get_capability_group_info(0, 0, 0, -1, g, 4);
     },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", "Operation not permitted, only user on physical machine can call this api.",
     "vsmi_get_capability_group"},
    {"aicore usage of group 4", Board104, Env::RootPhysical,
     [] {
         // Group ids run from 0 to 3, so 4 is the first one past the end.
         int rate = 0;
         return vcmi_get_capability_group_aicore_usage(0, 0, 4, &rate);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "group_id [4] invalid, the value should be 0~3!", "vsmi_get_capability_group"},
    // Named items
    {"item size 0", Keep, Env::RootPhysical, [] { return SetItem("mac_info", 0); }, VCMI_ERR_INVALID_PARA, "LOG_ERR",
     "input para buf_size is invalid. buf_size=0.", "vsmi_set_user_config"},
    {"p2p_mem_cfg on wren", Wren, Env::RootPhysical, [] { return SetItem("p2p_mem_cfg"); }, VCMI_ERR_NOT_SUPPORT,
     "LOG_ERR", "board_type is not finch and does not support set p2p_mem_cfg.", "vsmi_set_user_config"},
    {"cpu_num_cfg of 8 bytes on wren", Wren, Env::RootPhysical, [] { return SetItem("cpu_num_cfg", 8); },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "buf_size invalid, the value should be 16!", "vsmi_set_user_config"},
    {"mac_info on egret 40", Egret40, Env::RootPhysical, [] { return GetItem("mac_info"); }, VCMI_ERR_NOT_SUPPORT,
     "LOG_ERR", "board_type is egret 630n r6 and does not support get mac_info.", "vsmi_get_user_config"},
    {"set_cpu_freq outside board 110, before the device type", Keep, Env::RootPhysical,
     [] {
         // Two rules are broken: the board is not 110 and device 2 is the MCU. The expected line
         // is the board's, so that check has to stay ahead of the device type check.
         unsigned char b = 1;
         return vcmi_set_user_config(0, 2, "set_cpu_freq", 1, &b);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_ERR", "board_type is not finch 630m and does not support set set_cpu_freq.",
     "vsmi_set_user_config"},
    {"reading set_cpu_freq is not refused by the board", Keep, Env::User, [] { return GetItem("set_cpu_freq"); },
     VCMI_ERR_NOT_SUPPORT, nullptr, nullptr, "vsmi_get_user_config 0 1"},
    {"get_cpu_freq outside board 110", Keep, Env::User, [] { return GetItem("get_cpu_freq"); }, VCMI_ERR_NOT_SUPPORT,
     "LOG_ERR", "board_type is not finch 630m and does not support get get_cpu_freq.", "vsmi_get_user_config"},
    {"an item of the mcu", Keep, Env::User, [] { return GetItem("mac_info", 2); }, VCMI_ERR_NOT_SUPPORT, "LOG_ERR",
     "device_type 1 is error.", "vsmi_get_user_config"},
    {"set an item in a container", Keep, Env::RootPrivilegedContainer, [] { return SetItem("mac_info"); },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", kRootOnly, "vsmi_set_user_config"},
    {"set an item", Keep, Env::RootPhysical, [] { return SetItem("mac_info"); }, VCMI_OK, "LOG_OP",
     "set user config success. card_id=0, device_id=0", "vsmi_set_user_config 0 1 mac_info 01"},
    {"clear an item as a user", Keep, Env::User, [] { return vcmi_clear_device_user_config(0, 0, "mac_info"); },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", kRootOnly, "vsmi_clear_user_config"},
    {"clear an item", Keep, Env::RootPhysical, [] { return vcmi_clear_device_user_config(0, 1, "mac_info"); }, VCMI_OK,
     "LOG_OP", "clear user config success. card_id=0, device_id=1", "vsmi_clear_user_config 1 mac_info"},
    // vNPU mode and recover mode
    {"vnpu mode as a user", Keep, Env::User,
     [] {
         // This getter needs root, unlike the MAC and gateway getters that a user may call.
         unsigned int mode = 9;
         return vcmi_get_vdevice_mode(&mode);
     },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", "Operation not permitted, only root user on phy machine or vm can call this api.",
     "vsmi_get_enable"},
    {"vnpu mode in a vm", Keep, Env::RootVm,
     [] {
         // Root in a virtual machine is enough here. The mode belongs to no single card, so the
         // driver is asked with -1 as the device.
         unsigned int mode = 9;
         return vcmi_get_vdevice_mode(&mode);
     },
     VCMI_OK, nullptr, nullptr, "vsmi_get_enable -1 3 255"},
    {"vnpu mode 2", Keep, Env::RootPhysical, [] { return vcmi_set_vdevice_mode(2); }, VCMI_ERR_INVALID_PARA,
     "LOG_ERR", "mode is invalid! mode=2", "vsmi_config_enable"},
    {"vm mode on a lark card", Lark, Env::RootPhysical, [] { return vcmi_set_vdevice_mode(1); }, VCMI_ERR_NOT_SUPPORT,
     "LOG_OP", "This device does not support setting vm mode.", "vsmi_config_enable"},
    {"the mode already set is written again", Keep, Env::RootPhysical, [] { return vcmi_set_vdevice_mode(0); },
     VCMI_OK, "LOG_OP", "set vnpu mode success. mode = 0", "vsmi_config_enable -1 3 255 0"},
    {"recover mode on lark", Lark, Env::RootPhysical, [] { return vcmi_set_vnpu_config_recover_mode(1); },
     VCMI_ERR_NOT_SUPPORT, "LOG_OP", "This device does not support set vnpu config recover mode.", "vsmi_get_enable"},
    {"recover mode as a user", Keep, Env::User, [] { return vcmi_set_vnpu_config_recover_mode(1); },
     VCMI_ERR_NO_PERMISSION, "LOG_OP",
     "Operation not permitted, only root user on physical machine or vm can call this api.", "vsmi_get_enable"},
    {"recover mode 2", Keep, Env::RootPhysical, [] { return vcmi_set_vnpu_config_recover_mode(2); },
     VCMI_ERR_INVALID_PARA, "LOG_OP", "vcmi_set_vnpu_config_recover_mode parameter mode [2] is invalid.",
     "vsmi_get_enable"},
    {"recover mode off", Keep, Env::RootPhysical, [] { return vcmi_set_vnpu_config_recover_mode(0); }, VCMI_OK,
     "LOG_OP", "vcmi set vnpu config recover mode disable success", "vsmi_get_chip_info"},
    {"recover mode on egret in a container the driver reports", Egret40, Env::RootContainer,
     [] { return vcmi_set_vnpu_config_recover_mode(1); }, VCMI_ERR_NO_PERMISSION, "LOG_OP",
     "Operation not permitted, only root user on physical machine or privilegd docker can call this api.",
     "vsmi_get_enable"},
};

// Runs all rows on one started card. For each row the board details are restored, the board change
// is applied, the environment is entered and the operation called; then the result, the log and
// the driver's call record are compared.
TEST_F(SettingsTest, CaseTable)
{
    StartCard();
    // A copy of the details as the start filled them in, taken before any row can change them.
    const vcmi_board_details started = g_board_details;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Without this, a row with Keep would run on whatever board the previous row had chosen.
        g_board_details = started;
        c.board();
        Enter(c.env);
        EXPECT_EQ(c.op(), c.code);
        // A null line means that the log is not looked at; it does not assert that nothing was
        // logged.
        if (c.line != nullptr) {
            EXPECT_TRUE(Logged(c.level, c.line));
        }
        // A driver function given with its arguments is reached; a bare
        // name after a refusal is not.
        std::string driver(c.driver);
        // For example, "recover mode off" succeeds, so its bare vsmi_get_chip_info must have been
        // called. "create a group that exists" fails but has arguments, so its call is required
        // too. "set mac of 5 bytes" fails with a bare name, so the driver must not have been
        // asked.
        bool expectCall = c.code == VCMI_OK || c.line == nullptr || driver.find(' ') != std::string::npos;
        bool called = false;
        for (const std::string &l : Calls()) {
            // A prefix match: arguments that a row leaves out, such as the address bytes behind
            // "vsmi_set_gateway_addr 0 1 3", and the result at the end of the record are not
            // compared.
            called = called || l.rfind(driver, 0) == 0;
        }
        EXPECT_EQ(called, expectCall) << driver;
        // Ends the user's uid before the next row. The checks above are EXPECTs, so this line is
        // reached after a failed one as well.
        uid.reset();
    }
}

// Makes the driver itself fail and checks how its codes are translated and in which logs they
// appear.
TEST_F(SettingsTest, FailedSettingsAreAuditedWithTheirCode)
{
    StartCard();
    // Lists driver functions with the code each is to return. It has to stay in scope for as long
    // as the calls below are made.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_set_device_info=7 vsmi_set_mac_addr=65534"));
    // The driver's 7 becomes -8005 for the caller. The error log keeps the driver's own number and
    // the audit log the translated one.
    EXPECT_EQ(vcmi_set_device_share_enable(0, 1, 0), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "call vsmi_set_device_info failed.7."));
    EXPECT_TRUE(LastLineHas("LOG_OP", "set share enable failed. card_id=0, device_id=1, enable_flag=0, err=-8005"));
    // The driver's 65534 means not supported and becomes -8255. The attempt is still audited, but
    // no error record is written.
    EXPECT_EQ(vcmi_set_device_mac(0, 0, 0, kMac, 6), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(LastLineHas("LOG_OP", "set device mac failed.card_id=0,device_id=0,mac_id=0,err=-8255"));
    EXPECT_EQ(LogText("LOG_ERR").find("vsmi_set_mac_addr"), std::string::npos) << "not supported is no failure";
}

// A split card refuses the whole-card settings before their arguments.
TEST_F(SettingsTest, SplitCardRefusesWholeCardSettings)
{
    StartCard();
    // This key makes the card count as split. It is added after the start, so the machine has to
    // be described again before the calls.
    desc.chip0Keys += "device_info.52.1 = 1\n";
    Redescribe(desc);
    // Asked of device 1 although the key was added to chip 0, so the refusal holds for the whole
    // card.
    EXPECT_EQ(vcmi_set_device_clear_ecc_statistics_info(0, 1), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(LastLineHas(
        "LOG_OP", "In the vNPU scenario, this device does not support vcmi_set_device_clear_ecc_statistics_info.\n"));
    // The null address would be an invalid parameter on an unsplit card. Getting the permission
    // error instead shows that the split is checked before the arguments.
    EXPECT_EQ(vcmi_set_device_gateway(0, 0, 1, 0, nullptr), VCMI_ERR_NO_PERMISSION);
    EXPECT_EQ(vcmi_clear_device_user_config(0, 0, nullptr), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(LastLineHas("LOG_OP",
                            "In the vNPU scenario, this device does not support vcmi_clear_device_user_config."));
    EXPECT_FALSE(Called("vsmi_clear_ecc_isolated_statistics_info"));
}

// One CPU split and the verdict on it. The names give control/AI counts, as in "wren 2/2".
struct CpuCase {
    const char *name;
    int chipKind;
    int productType;
    // Written in this order into the first three bytes of the configuration buffer.
    unsigned char ctrl, data, ai;
    unsigned int size;
    // What the direct check returns. The route through the named item reports every refusal as an
    // invalid parameter instead.
    int code;
};

// The counts have to add up to what the product has: 4 for wren, 8 for finch product 6, 16 for
// products 7 and 14. A right sum is not enough: wren refuses 2+1+1 for its data cpu and 0+4 for
// having no control cpu, and product 6 refuses 8+0, while product 14 takes 16+0.
const CpuCase kCpuCases[] = {
    {"wren 2/2", VCMI_CHIP_WREN, 0, 2, 0, 2, 16, VCMI_OK},
    {"wren 3/2", VCMI_CHIP_WREN, 0, 3, 0, 2, 16, VCMI_ERR_INVALID_PARA},
    {"wren 0/4", VCMI_CHIP_WREN, 0, 0, 0, 4, 16, VCMI_ERR_INVALID_PARA},
    {"wren 0/0", VCMI_CHIP_WREN, 0, 0, 0, 0, 16, VCMI_ERR_INVALID_PARA},
    {"wren with a data cpu", VCMI_CHIP_WREN, 0, 2, 1, 1, 16, VCMI_ERR_INVALID_PARA},
    {"finch of 8 cpus 4/4", VCMI_CHIP_FINCH, 6, 4, 0, 4, 16, VCMI_OK},
    {"finch of 8 cpus 8/0", VCMI_CHIP_FINCH, 6, 8, 0, 0, 16, VCMI_ERR_INVALID_PARA},
    {"finch of 16 cpus 8/8", VCMI_CHIP_FINCH, 7, 8, 0, 8, 16, VCMI_OK},
    {"finch of 16 cpus 15/1", VCMI_CHIP_FINCH, 7, 15, 0, 1, 16, VCMI_OK},
    {"finch product 14 16/0", VCMI_CHIP_FINCH, 14, 16, 0, 0, 16, VCMI_OK},
    {"finch product 14 17/0", VCMI_CHIP_FINCH, 14, 17, 0, 0, 16, VCMI_ERR_INVALID_PARA},
    {"size 8", VCMI_CHIP_FINCH, 6, 4, 0, 4, 8, VCMI_ERR_INVALID_PARA},
    {"heron", VCMI_CHIP_HERON, 6, 4, 0, 4, 16, VCMI_ERR_NOT_SUPPORT},
};

// Tries each split twice, by the check alone and by writing the item, so that both routes are held
// to the same rules.
TEST_F(SettingsTest, CpuNumberRules)
{
    StartCard();
    for (const CpuCase &c : kCpuCases) {
        SCOPED_TRACE(c.name);
        g_board_details.chip_kind = c.chipKind;
        g_board_details.product_type = c.productType;
        // Otherwise the write of an earlier accepted row would count as a call of this one.
        root.Remove("/sim/calls");
        unsigned char buf[16] = {c.ctrl, c.data, c.ai};
        EXPECT_EQ(vcmi_check_cpu_num_config(buf, c.size), c.code);
        int through = vcmi_set_npu_device_user_config(0, 0, "cpu_num_cfg", c.size, buf);
        // Heron shows the difference: the check says not supported, while the write of the same
        // bytes says invalid parameter.
        EXPECT_EQ(through, c.code == VCMI_OK ? VCMI_OK : VCMI_ERR_INVALID_PARA);
        EXPECT_EQ(Called("vsmi_set_user_config"), c.code == VCMI_OK) << "refused before the driver";
    }
}

TEST_F(SettingsTest, WrittenItemsReadBack)
{
    StartCard();
    // 2 + 0 + 5 is 7, one short of the 8 cpus of product type 6; the second buffer, 3 + 0 + 5,
    // fits.
    unsigned char cfg[16] = {2, 0, 5};
    g_board_details.product_type = 6;
    EXPECT_EQ(vcmi_set_device_cpu_num_config(0, 0, cfg, 16), VCMI_ERR_INVALID_PARA) << "8 cpus in all";
    unsigned char ok[16] = {3, 0, 5};
    ASSERT_EQ(vcmi_set_device_cpu_num_config(0, 0, ok, 16), VCMI_OK);
    // Zeroed first, so the comparison can only succeed if the read really filled it.
    unsigned char back[16] = {};
    ASSERT_EQ(vcmi_get_device_cpu_num_config(0, 0, back, 16), VCMI_OK);
    EXPECT_EQ(std::memcmp(back, ok, 16), 0);
    // The configuration was written to device 0 alone, and the write must not show up on its
    // neighbour.
    EXPECT_EQ(vcmi_get_device_cpu_num_config(0, 1, back, 16), VCMI_ERR_NOT_SUPPORT) << "the other chip has none";
}

// The back-end members that pass the caller's ids and records through.
TEST_F(SettingsTest, BackEndRequestsReachTheRightChip)
{
    StartCard();
    vsmi_event_filter filter{};
    auto callback = [](vsmi_event *) {};
    // -1 for both ids subscribes to all chips. The driver gets the device id as an unsigned
    // number, hence 4294967295 in the expected record.
    EXPECT_EQ(vcmi_subscribe_npu_fault_event(-1, -1, &filter, callback), VCMI_OK);
    // A card of -1 is only accepted with a device of -1 as well.
    EXPECT_EQ(vcmi_subscribe_npu_fault_event(-1, 0, &filter, callback), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_subscribe_npu_fault_event(0, 1, &filter, callback), VCMI_OK);
    vsmi_power_state_info_v2 state{};
    state.type = 1;
    EXPECT_EQ(vcmi_set_sleep_state(0, 1, &state), VCMI_OK);
    EXPECT_EQ(vcmi_set_sleep_state(0, 1, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_set_sleep_state(0, 5, &state), VCMI_ERR_INVALID_PARA);
    unsigned char pkcs = 1;
    // Card 7 and device 7 do not exist in this machine, yet the call succeeds and reaches the
    // driver as device 0.
    EXPECT_EQ(vcmi_set_npu_device_info(7, 7, 53, 0, &pkcs, 1), VCMI_OK) << "main 53 needs no lookup";
    EXPECT_TRUE(LastLineHas("LOG_OP", "set pkcs-enable success."));
    auto calls = Calls();
    // The whole record is compared, in order. The three refused requests above must have left no
    // entry, and the filter and the power state must arrive byte for byte: 48 zero bytes for the
    // one, 01 and 43 zeros for the other.
    std::vector<std::string> expected = {
        "vsmi_subscribe_fault_event 4294967295 " + std::string(96, '0') + " => 0",
        "vsmi_subscribe_fault_event 1 " + std::string(96, '0') + " => 0",
        "vsmi_set_power_state_v2 1 01" + std::string(86, '0') + " => 0",
        "vsmi_set_device_info 0 53 0 1 01 => 0",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(vcmi_check_capability_group_support(), VCMI_ERR_NOT_SUPPORT) << "board 151";
    // Only the cached board id changes. 104 is accepted and its neighbour 105 is not, so the rule
    // is no open-ended range.
    g_board_details.board_id = 104;
    EXPECT_EQ(vcmi_check_capability_group_support(), VCMI_OK);
    g_board_details.board_id = 105;
    EXPECT_EQ(vcmi_check_capability_group_support(), VCMI_ERR_NOT_SUPPORT);
}

}  // namespace
