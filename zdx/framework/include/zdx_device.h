// Device lists of the transports and the event sets a server waits on.
#ifndef ZDX_DEVICE_H
#define ZDX_DEVICE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zentra_hal.h"

// Whether a one-device server may serve a virtual-function device (ids 32 to
// 63). False unless the program defines this function: the trace server's
// build answers true.
extern "C" bool ZdxFrameworkServesVfDevices() __attribute__((weak));

namespace Zdx {

enum DeviceState {
    DEVICE_ENABLE = 1,
    DEVICE_DISABLE = 2,
};

constexpr uint32_t MAX_DEVICE_NUM = 1124;
constexpr uint32_t MAX_LOCAL_DEVICE_NUM = 64;

class ZdxDevice {
public:
    virtual ~ZdxDevice() = default;
    // The ids to serve (mode 0 all, 1 only deviceId), in text order.
    virtual void GetAllEnableDevices(int mode, int deviceId, std::vector<std::string> &out) = 0;

    void InitDevice(const std::string &id);
    void EnableNotify(const std::string &id);
    void DisableNotify(const std::string &id);
    // Appends; the vector is not cleared.
    void GetEnableDevices(std::vector<std::string> &out);
    void GetDisableDevices(std::vector<std::string> &out);
    bool NoDevice();

protected:
    std::mutex lock_;  // guards devices_
    std::map<std::string, DeviceState> devices_;

    void EnabledLocked(std::vector<std::string> &out) const;
};

class ZdxHdcDevice : public ZdxDevice {
public:
    void GetAllEnableDevices(int mode, int deviceId, std::vector<std::string> &out) override;
};

class ZdxSockDevice : public ZdxDevice {
public:
    void GetAllEnableDevices(int mode, int deviceId, std::vector<std::string> &out) override;
};

bool CheckVfId(uint32_t id);
int IdeGetDevList(uint32_t *num, std::vector<uint32_t> &ids, uint32_t len);
int IdeGetPhyDevList(uint32_t *num, std::vector<uint32_t> &phyIds, uint32_t len);
int IdeGetLogIdByPhyId(uint32_t phyId, uint32_t *logId);
int ZdxGetLogIdByPhyId(uint32_t phyId, uint32_t *logId);

// Event sets.
struct EpollEvent {
    uint32_t events;
    uint64_t data;
};

constexpr uint32_t ZDX_EPOLL_CONN_IN = 1;
constexpr uint32_t ZDX_EPOLL_DATA_IN = 2;
constexpr uint32_t ZDX_EPOLL_HANG_UP = 4;
constexpr int DEFAULT_EPOLL_SIZE = 128;
constexpr int DEFAULT_EPOLL_TIMEOUT = 500;

// A fixed underlying type: a caller's kind may be any int, and the factory
// refuses the ones it does not know instead of holding a value the type
// cannot represent.
enum EpollType : int32_t {
    EPOLL_HDC = 0,
};

class ZdxEpoll {
public:
    virtual ~ZdxEpoll() = default;
    virtual int EpollCreate(int size) = 0;
    virtual int EpollDestroy() = 0;
    virtual int EpollCtl(uint64_t handle, EpollEvent event, int op) = 0;
    virtual int EpollAdd(uint64_t handle, EpollEvent event) = 0;
    virtual int EpollDel(uint64_t handle, EpollEvent event) = 0;
    // out must hold at least EpollGetSize() entries.
    virtual int EpollWait(std::vector<EpollEvent> &out, int maxEvents, int timeoutMs) = 0;
    virtual int EpollErrorHandle() = 0;
    virtual int EpollGetSize() { return size_; }

protected:
    int size_ = DEFAULT_EPOLL_SIZE;
};

class ZdxHdcEpoll : public ZdxEpoll {
public:
    ~ZdxHdcEpoll() override;
    int EpollCreate(int size) override;
    int EpollDestroy() override;
    int EpollCtl(uint64_t handle, EpollEvent event, int op) override;
    int EpollAdd(uint64_t handle, EpollEvent event) override;
    int EpollDel(uint64_t handle, EpollEvent event) override;
    int EpollWait(std::vector<EpollEvent> &out, int maxEvents, int timeoutMs) override;
    int EpollErrorHandle() override;

    // Event bits to and from the driver's.
    static uint32_t ToDriverEvents(uint32_t events);
    static uint32_t FromDriverEvents(uint32_t driverEvents);

private:
    HDC_EPOLL epoll_ = nullptr;
    std::unique_ptr<drvHdcEvent[]> events_;
};

std::unique_ptr<ZdxEpoll> CreateZdxEpoll(EpollType type);

}  // namespace Zdx

#endif
