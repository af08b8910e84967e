// The name tables of black-box texts (core ids, reboot reasons) and the
// exception-id rules.
#include "bbox_rdr.h"

const BboxCoreMap g_coreMap[] = {
    {"DRIVER", BBOX_DRIVER},
    {"AP", BBOX_OS},
    {"TS", BBOX_TS},
    {"AICPU", BBOX_AICPU},
    {"PIXA", BBOX_PIXA},
    {"LPM", BBOX_LPM},
    {"MICROWATT", BBOX_MICROWATT},
    {"BIOS", BBOX_BIOS},
    {"TEEOS", BBOX_TEEOS},
    {"NETWORK", BBOX_NETWORK},
    {"ATF", BBOX_ATF},
    {"LPFW", BBOX_LPFW},
    {"HSM", BBOX_HSM},
    {"ISP", BBOX_ISP},
    {"SAFETYISLAND", BBOX_SIL},
    {"DSS", BBOX_DSS},
    {"COMISOLATOR", BBOX_COMISOLATOR},
    {"AOS-SD", BBOX_AOS_SD},
    {"AOS-DP", BBOX_AOS_DP},
    {"AOS-LINUX", BBOX_AOS_LINUX},
    {"AOS-CORE", BBOX_AOS_CORE},
    {nullptr, BBOX_CORE_MAX},
};
static_assert(sizeof(g_coreMap) / sizeof(g_coreMap[0]) == BBOX_CORE_MAP_ROWS);

// Row order carries no meaning, since lookup scans from the top: 51 follows 52 here and 47 comes
// near the end. Codes must stay unique within 8 bits, because the first matching row wins. The
// nameless row ends the scan before its 255 is compared.
const BboxRebootReasonMap g_eTypeMap[] = {
    {"DEVICE_COLDBOOT", 0},
    {"BIOS_EXCEPTION", 1},
    {"DEVICE_HOTBOOT", 2},
    {"ABNORMAL_EXCEPTION", 16},
    {"TSENSOR_EXCEPTION", 31},
    {"PMU_EXCEPTION", 32},
    {"DDR_CRITICAL_EXCEPTION", 34},
    {"OS_PANIC", 36},
    {"OS_OOM", 42},
    {"OS_COMM", 43},
    {"STARTUP_EXCEPTION", 44},
    {"HEARTBEAT_EXCEPTION", 45},
    {"RUN_EXCEPTION", 46},
    {"LPM_EXCEPTION", 50},
    {"MICROWATT_EXCEPTION", 52},
    {"TS_EXCEPTION", 51},
    {"PIXA_EXCEPTION", 53},
    {"DRIVER_EXCEPTION", 54},
    {"TEE_EXCEPTION", 56},
    {"LPFW_EXCEPTION", 57},
    {"NETWORK_EXCEPTION", 58},
    {"HSM_EXCEPTION", 59},
    {"ATF_EXCEPTION", 60},
    {"ISP_EXCEPTION", 61},
    {"SAFETYISLAND_EXCEPTION", 62},
    {"TOOLCHAIN_EXCEPTION", 63},
    {"DSS_EXCEPTION", 64},
    {"COMISOLATOR_EXCEPTION", 65},
    {"SD_EXCEPTION", 66},
    {"DP_EXCEPTION", 67},
    {"HDR_EXCEPTION", 47},
    {"DEVICE_LTO_EXCEPTION", 138},
    {"DEVICE_HBL_EXCEPTION", 139},
    {nullptr, 255},
};
// The row count includes the nameless end row, so adding or removing a reason means changing
// BBOX_ETYPE_MAP_ROWS with it.
static_assert(sizeof(g_eTypeMap) / sizeof(g_eTypeMap[0]) == BBOX_ETYPE_MAP_ROWS);

namespace {

// Both tables are searched by the low 8 bits of the key up to the row
// without a name.
template <typename Row, typename NameOf, typename CodeOf>
const char *Lookup(const Row *rows, uint32_t key, NameOf name, CodeOf code)
{
    // Higher bits are dropped before the comparison: key 0x124 becomes 0x24, which is 36 and
    // yields OS_PANIC in the reason table.
    uint8_t low = static_cast<uint8_t>(key & 0xFF);
    for (const Row *row = rows; name(*row) != nullptr; ++row) {
        if (code(*row) == low) {
            return name(*row);
        }
    }
    // No row matched. Callers get a null pointer rather than a placeholder text, so they must test
    // it before printing.
    return nullptr;
}

}  // namespace

const char *BboxGetCoreName(uint32_t coreId)
{
    return Lookup(
        g_coreMap, coreId, [](const BboxCoreMap &r) { return r.cname; }, [](const BboxCoreMap &r) { return r.core; });
}

const char *BboxGetRebootReason(uint32_t reason)
{
    return Lookup(
        g_eTypeMap, reason, [](const BboxRebootReasonMap &r) { return r.reason; },
        [](const BboxRebootReasonMap &r) { return r.code; });
}

// Half-open range: BBOX_CORE_MAX, the code of the end row in g_coreMap, is itself rejected. The
// table is not consulted.
bool BboxCoreIdValid(uint8_t coreid)
{
    return coreid >= BBOX_DRIVER && coreid < BBOX_CORE_MAX;
}

// Accepts an id whose top two bits are binary 10, that is, values from 0x80000000 to 0xBFFFFFFF.
bool BboxCheckExcepIdPostition(uint32_t excepId)
{
    return (excepId >> 30) == 2;
}

// The core id sits in bits 17 to 24. For 0x80060000 the shift gives 0x4003 and the mask leaves 3.
uint8_t BboxExcepIdGetCoreId(uint32_t excepId)
{
    return static_cast<uint8_t>((excepId >> 17) & 0xFF);
}

// Bits 25 to 29 and 0 to 16 are not examined, so a true result vouches for the marker and the core
// id alone.
bool BboxCheckExcepId(uint32_t excepId)
{
    return BboxCheckExcepIdPostition(excepId) && BboxCoreIdValid(BboxExcepIdGetCoreId(excepId));
}
