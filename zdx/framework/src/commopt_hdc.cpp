// The HDC transport.
#include "seam/sleep.h"
#include "zdx_commopt.h"
#include "zdx_file_utils.h"
#include "zdx_hdc.h"
#include "zdx_log.h"
#include "zdx_types.h"

namespace Zdx {

namespace {

// Exclusive bound: service type 127 is accepted and 128 is refused.
constexpr int HDC_SERVICE_LIMIT = 128;
// Inclusive bound: device 1123 is accepted and 1124 is refused.
constexpr int HDC_CONNECT_MAX_DEVICE = 1123;
// The pauses in Read last 1, 2, up to 141 ms, which adds up to 141 * 142 / 2 = 10011 ms.
constexpr int POLL_READ_ATTEMPTS = 141;

// The decimal value of text, or false (not digits, or beyond int).
bool DecimalValue(const std::string &text, int *out)
{
    // The length limit comes before the conversion: ten digits always fit a long long, so
    // std::stoll cannot throw for range. Longer text is refused even if it is only padded with
    // leading zeros.
    if (!StringUtils::IsIntDigital(text) || text.size() > 10) {
        return false;
    }
    long long v = std::stoll(text);
    // 2147483647 passes, while 2147483648 has ten digits too and is stopped here.
    if (v > 0x7FFFFFFF) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// Does not translate the invalid handle back to null, so the methods below must test for it before
// converting.
void *AsPointer(uint64_t handle)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(handle));
}

// The driver reports failure with a null pointer, the framework with an all-ones handle; this maps
// one to the other.
uint64_t AsHandle(const void *p)
{
    return p == nullptr ? ZDX_OPT_INVALID_HANDLE : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// Needs both the device and the service type as decimal text. A missing or malformed option ends
// in the invalid handle before the driver is called.
uint64_t HdcCommOpt::OpenServer(const OptionMap &options)
{
    if (options.empty()) {
        ZDX_LOGE("open server input invalid");
        return ZDX_OPT_INVALID_HANDLE;
    }
    auto dev = options.find(OPT_DEVICE_KEY);
    if (dev == options.end()) {
        ZDX_LOGE("open server input parameter invalid, DeviceId not found.");
        return ZDX_OPT_INVALID_HANDLE;
    }
    auto svc = options.find(OPT_SERVICE_KEY);
    if (svc == options.end()) {
        ZDX_LOGE("open server input parameter invalid, ServiceType not found");
        return ZDX_OPT_INVALID_HANDLE;
    }
    int deviceId = 0;
    int serviceType = 0;
    if (!DecimalValue(dev->second, &deviceId) || !DecimalValue(svc->second, &serviceType)) {
        ZDX_LOGE("Value of device id or service type is not a number");
        return ZDX_OPT_INVALID_HANDLE;
    }
    if (serviceType >= HDC_SERVICE_LIMIT) {
        return ZDX_OPT_INVALID_HANDLE;
    }
    ZDX_RUN_LOGI("open device[%d] server[%d]", deviceId, serviceType);
    return AsHandle(HdcServerCreate(deviceId, static_cast<drvHdcServiceType>(serviceType)));
}

int HdcCommOpt::CloseServer(uint64_t &server)
{
    if (server == ZDX_OPT_INVALID_HANDLE) {
        ZDX_LOGE("close server input invalid");
        return -1;
    }
    ZDX_RUN_LOGI("close device server[%u]", static_cast<unsigned>(server));
    return HdcServerDestroy(AsPointer(server));
}

// Needs only the service type; the device is chosen later, in Connect, so one client is not tied
// to a device.
uint64_t HdcCommOpt::OpenClient(const OptionMap &options)
{
    if (options.empty()) {
        ZDX_LOGE("open client input invalid");
        return ZDX_OPT_INVALID_HANDLE;
    }
    auto svc = options.find(OPT_SERVICE_KEY);
    if (svc == options.end()) {
        ZDX_LOGE("open client input parameter invalid, ServiceType not found");
        return ZDX_OPT_INVALID_HANDLE;
    }
    int serviceType = 0;
    if (!DecimalValue(svc->second, &serviceType)) {
        ZDX_LOGE("Value of service type is not a number");
        return ZDX_OPT_INVALID_HANDLE;
    }
    if (serviceType >= HDC_SERVICE_LIMIT) {
        ZDX_LOGE("open client input type out of range");
        return ZDX_OPT_INVALID_HANDLE;
    }
    HDC_CLIENT client = HdcClientCreate(static_cast<drvHdcServiceType>(serviceType));
    if (client == nullptr) {
        ZDX_LOGE("hdc client create exception");
        return ZDX_OPT_INVALID_HANDLE;
    }
    return AsHandle(client);
}

int HdcCommOpt::CloseClient(uint64_t &client)
{
    if (client == ZDX_OPT_INVALID_HANDLE) {
        ZDX_LOGE("hdc close client input invalid");
        return -1;
    }
    return HdcClientDestroy(AsPointer(client));
}

// A null session from the driver becomes the invalid handle, so callers test one value for both
// bad input and a failed accept.
uint64_t HdcCommOpt::Accept(uint64_t server)
{
    if (server == ZDX_OPT_INVALID_HANDLE) {
        ZDX_LOGE("hdc accept input invalid");
        return ZDX_OPT_INVALID_HANDLE;
    }
    return AsHandle(HdcServerAccept(AsPointer(server)));
}

// Opens a session from an existing client to the device named in the options. The process id is
// optional and decides which driver call is made; if it is present but malformed, the connect
// fails instead of falling back to the plain call.
uint64_t HdcCommOpt::Connect(uint64_t client, const OptionMap &options)
{
    if (client == ZDX_OPT_INVALID_HANDLE || options.empty()) {
        ZDX_LOGE("hdc connect input invalid");
        return ZDX_OPT_INVALID_HANDLE;
    }
    auto dev = options.find(OPT_DEVICE_KEY);
    if (dev == options.end()) {
        ZDX_LOGE("connect input parameter invalid, DeviceId not found");
        return ZDX_OPT_INVALID_HANDLE;
    }
    int deviceId = 0;
    if (!DecimalValue(dev->second, &deviceId)) {
        ZDX_LOGE("Value of device id is not a number");
        return ZDX_OPT_INVALID_HANDLE;
    }
    if (deviceId > HDC_CONNECT_MAX_DEVICE) {
        ZDX_LOGE("devId invalid");
        return ZDX_OPT_INVALID_HANDLE;
    }
    HDC_SESSION session = nullptr;
    int ret;
    auto pid = options.find(OPT_PID_KEY);
    if (pid == options.end()) {
        ret = HdcSessionConnect(0, deviceId, AsPointer(client), &session);
    } else {
        int hostPid = 0;
        if (!DecimalValue(pid->second, &hostPid)) {
            ZDX_LOGE("Value of host pid is not a number");
            return ZDX_OPT_INVALID_HANDLE;
        }
        ret = HalHdcSessionConnect(0, deviceId, hostPid, AsPointer(client), &session);
    }
    if (ret != 0) {
        ZDX_LOGE("hdc connect error: %d", ret);
        return ZDX_OPT_INVALID_HANDLE;
    }
    return AsHandle(session);
}

// The handle is made invalid whatever the driver returns, so a second Close through the same
// variable is refused instead of reaching the driver with a stale pointer.
int HdcCommOpt::Close(uint64_t &session)
{
    if (session == ZDX_OPT_INVALID_HANDLE) {
        ZDX_LOGE("hdc close input invalid");
        return -1;
    }
    int ret = HdcSessionClose(AsPointer(session));
    session = ZDX_OPT_INVALID_HANDLE;
    return ret;
}

// The flag selects the driver call: blocking, non-blocking, or a time-out when it equals neither
// constant. A length of 0 counts as invalid input, not as an empty write.
int HdcCommOpt::Write(uint64_t session, const void *buf, int len, int flag)
{
    if (session == ZDX_OPT_INVALID_HANDLE || buf == nullptr || len <= 0) {
        ZDX_LOGE("hdc write input invalid");
        return -1;
    }
    if (flag == COMM_OPT_BLOCK) {
        return HdcWrite(AsPointer(session), buf, len);
    }
    if (flag != COMM_OPT_NOBLOCK) {  // as for reads: any other value is a time-out in ms
        return HdcWriteTimeout(AsPointer(session), buf, len, static_cast<uint32_t>(flag));
    }
    return HdcWriteNb(AsPointer(session), buf, len);
}

// Uses the same three flag meanings as Write, but the non-blocking case is a bounded poll and may
// hold the caller for about ten seconds.
int HdcCommOpt::Read(uint64_t session, void **buf, int *len, int flag)
{
    if (session == ZDX_OPT_INVALID_HANDLE || buf == nullptr) {
        ZDX_LOGE("hdc read input invalid");
        return -1;
    }
    if (flag == COMM_OPT_BLOCK) {
        return HdcRead(AsPointer(session), buf, len);
    }
    if (flag != COMM_OPT_NOBLOCK) {
        return HdcReadTimeout(AsPointer(session), static_cast<uint32_t>(flag), buf, len);
    }
    // Polls with growing pauses, about ten seconds in all.
    for (int i = 1; i <= POLL_READ_ATTEMPTS; ++i) {
        int ret = HdcReadNb(AsPointer(session), buf, len);
        // Only the code 2 is retried; success and other errors go back to the caller at once.
        if (ret != 2) {
            return ret;
        }
        zentra_sleep_ms(static_cast<unsigned>(i));
    }
    ZDX_LOGW("no received request in %d times", POLL_READ_ATTEMPTS + 1);
    return -1;
}

// Creates the device list on first use and hands out the same shared object afterwards, also when
// several threads ask at once.
std::shared_ptr<ZdxDevice> HdcCommOpt::GetDevice()
{
    std::call_once(deviceOnce_, [this] {
        try {
            // The exception must not leave the lambda: std::call_once would then treat the call as
            // not done and run it again next time. Caught here, a failure is final and later calls
            // get null.
            device_ = std::make_shared<ZdxHdcDevice>();
        } catch (...) {
            device_ = nullptr;
        }
    });
    if (device_ == nullptr) {
        ZDX_LOGE("Failed to get hdc device.");
    }
    return device_;
}

}  // namespace Zdx
