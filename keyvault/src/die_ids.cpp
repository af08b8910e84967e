// Die ids of the accelerators, from the device management library.
#include <cstring>

#include "drvvsmi_host.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_tlv.h"
#include "keyvault/kv_relay.h"

// Lists the devices through the vsmi library, reads their die ids, finds the device that carries a
// given one, and packs die ids into a TLV message. Both lookups start from ListDevices, which
// bounds the count before any array is filled. The library writes straight into DieId objects
// through a cast, so the two structures must have the same size.
static_assert(sizeof(DieId) == sizeof(struct vsmi_die_id), "a die id is five u32");

namespace {

int ListDevices(int ids[KV_MAX_DEVICES], int *count, const char *countMessage)
{
    int ret = vsmi_get_device_count(count);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get device count failed: %d\n", ret);
        return ret;
    }
    // Checked before listing, because the callers' arrays have KV_MAX_DEVICES entries. *count
    // keeps the rejected number.
    if (*count < 1 || *count > KV_MAX_DEVICES) {
        LogMsg(KA_LOG_ERROR, countMessage, *count);
        return 1;
    }
    ret = vsmi_list_device(ids, *count);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "List device failed: %d\n", ret);
    }
    return ret;
}

}  // namespace

extern "C" {

int SerializeDieIdInfo(const DieId *dieIds, int count, uint32_t tag, void **buf, uint32_t *len)
{
    TlvBaseList list = InitTlvBaseList();
    if (list == nullptr) {
        LogMsg(KA_LOG_ERROR, "Init tlv list for dieIdInfo failed.");
        return 51;
    }
    int ret = 0;
    // A count below 1 writes only "deviceNum" and permits a null dieIds. From 1 upward the array
    // is required, and more than KV_MAX_DEVICES is refused.
    if (SetInt2Tlv(count, "deviceNum", list) != 0 ||
        (count >= 1 && (dieIds == nullptr || count > KV_MAX_DEVICES ||
                        SetData2Tlv(dieIds, static_cast<uint32_t>(count) * sizeof(DieId), "dieIdArr", list) != 0))) {
        LogMsg(KA_LOG_ERROR, "Set deviceNum to dieIdDataTlv failed.");
        ret = 52;
    } else if (TlvSerialization(buf, tag, len, list) != 0) {
        LogMsg(KA_LOG_ERROR, "Serialize response DieIdData failed.");
        ret = 54;
    }
    FreeList(&list);
    return ret;
}

// out[i] belongs to the i-th listed device. If one query fails, the entries before it are already
// filled, so use out only after a return of 0.
int GetDieId(DieId out[KV_MAX_DEVICES], int *count)
{
    int ids[KV_MAX_DEVICES] = {0};
    int ret = ListDevices(ids, count, "There is a problem with devices count, devices count is %d.\n");
    if (ret != 0) {
        return ret;
    }
    for (int i = 0; i < *count; ++i) {
        ret = vsmi_get_device_die(ids[i], reinterpret_cast<struct vsmi_die_id *>(&out[i]));
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Get device die id failed: %d\n", ret);
            return ret;
        }
    }
    return 0;
}

int GetDevIdByDieId(const DieId *dieId, int *deviceId)
{
    int ids[KV_MAX_DEVICES] = {0};
    int count = 0;
    if (dieId == nullptr || deviceId == nullptr) {
        return 1;
    }
    int ret = ListDevices(ids, &count, "There is a probelm with devices count, devices count is %d.\n");
    if (ret != 0) {
        return ret;
    }
    for (int i = 0; i < count; ++i) {
        DieId die{};
        ret = vsmi_get_device_die(ids[i], reinterpret_cast<struct vsmi_die_id *>(&die));
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Get device die id  failed: %d\n", ret);
            return ret;
        }
        // Compares the whole structure bytewise. The result is the listed id, not its position:
        // with ids 4 and 7 and a match on the second, *deviceId becomes 7.
        if (memcmp(&die, dieId, sizeof(die)) == 0) {
            *deviceId = ids[i];
            return 0;
        }
    }
    return 1;
}

}  // extern "C"
