// Transports (HDC sessions, local sockets) behind one interface, and the
// process-wide manager that routes every operation by the handle's type.
#ifndef ZDX_COMMOPT_H
#define ZDX_COMMOPT_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zdx_api.h"
#include "zdx_device.h"

namespace Zdx {

using OptionMap = std::map<std::string, std::string>;

constexpr const char *OPT_DEVICE_KEY = "DeviceId";
constexpr const char *OPT_SERVICE_KEY = "ServiceType";
constexpr const char *OPT_PID_KEY = "Pid";
constexpr int COMM_OPT_BLOCK = 0;
constexpr int COMM_OPT_NOBLOCK = 1;
constexpr int COMM_OPT_TIMEOUT = 2;

namespace Common::Singleton {
template <typename T>
class Singleton {
public:
    static T &Instance()
    {
        static T instance;
        return instance;
    }
};
}  // namespace Common::Singleton

class ZdxCommOpt {
public:
    virtual ~ZdxCommOpt() = default;
    virtual std::string CommOptName() = 0;
    virtual OptType GetOptType() = 0;
    virtual uint64_t OpenServer(const OptionMap &options) = 0;
    virtual int CloseServer(uint64_t &server) = 0;
    virtual uint64_t OpenClient(const OptionMap &options) = 0;
    virtual int CloseClient(uint64_t &client) = 0;
    virtual uint64_t Accept(uint64_t server) = 0;
    virtual uint64_t Connect(uint64_t client, const OptionMap &options) = 0;
    virtual int Close(uint64_t &session) = 0;
    virtual int Write(uint64_t session, const void *buf, int len, int flag) = 0;
    // Results: 0 with *buf (IdeXmalloc) holding one whole message; 1 the
    // peer closed; 2 nothing waiting; 16 timed out; -1 failure.
    virtual int Read(uint64_t session, void **buf, int *len, int flag) = 0;
    virtual std::shared_ptr<ZdxDevice> GetDevice() = 0;
    virtual void Timer() = 0;

protected:
    std::once_flag deviceOnce_;
    std::shared_ptr<ZdxDevice> device_;
};

class HdcCommOpt : public ZdxCommOpt {
public:
    std::string CommOptName() override { return "HDC"; }
    OptType GetOptType() override { return COMM_HDC; }
    uint64_t OpenServer(const OptionMap &options) override;
    int CloseServer(uint64_t &server) override;
    uint64_t OpenClient(const OptionMap &options) override;
    int CloseClient(uint64_t &client) override;
    uint64_t Accept(uint64_t server) override;
    uint64_t Connect(uint64_t client, const OptionMap &options) override;
    int Close(uint64_t &session) override;
    int Write(uint64_t session, const void *buf, int len, int flag) override;
    int Read(uint64_t session, void **buf, int *len, int flag) override;
    std::shared_ptr<ZdxDevice> GetDevice() override;
    void Timer() override {}
};

class SockCommOpt : public ZdxCommOpt {
public:
    std::string CommOptName() override { return "LOCAL_SOCK"; }
    OptType GetOptType() override { return COMM_LOCAL; }
    uint64_t OpenServer(const OptionMap &options) override;
    int CloseServer(uint64_t &server) override;
    uint64_t OpenClient(const OptionMap &options) override;
    int CloseClient(uint64_t &client) override;
    uint64_t Accept(uint64_t server) override;
    uint64_t Connect(uint64_t client, const OptionMap &options) override;
    int Close(uint64_t &session) override;
    int Write(uint64_t session, const void *buf, int len, int flag) override;
    int Read(uint64_t session, void **buf, int *len, int flag) override;
    std::shared_ptr<ZdxDevice> GetDevice() override;
    void Timer() override {}
};

// COMM_HDC gives an HdcCommOpt; every other type null.
std::unique_ptr<ZdxCommOpt> CreateZdxCommOpt(OptType type);

// Holds at most one transport per type for the life of the process; a
// looked-up transport stays valid because none is ever removed.
class ZdxCommOptManager {
public:
    ~ZdxCommOptManager();
    // False for null; true otherwise. A second transport of a type stays
    // with the caller (the pointer is left untouched).
    bool CommOptsRegister(std::unique_ptr<ZdxCommOpt> &opt);
    CommHandle OpenServer(OptType type, const OptionMap &options);
    int CloseServer(CommHandle &handle);
    CommHandle OpenClient(OptType type, const OptionMap &options);
    int CloseClient(CommHandle &handle);
    CommHandle Accept(const CommHandle &server);
    CommHandle Connect(const CommHandle &client, const OptionMap &options);
    int Close(CommHandle &handle);
    int Write(const CommHandle &handle, const void *buf, int len, int flag);
    int Read(const CommHandle &handle, void **buf, int *len, int flag);
    std::shared_ptr<ZdxDevice> GetDevice(OptType type);
    void Timer(OptType type);

private:
    ZdxCommOpt *Find(OptType type);

    std::mutex lock_;  // guards opts_
    std::map<OptType, std::unique_ptr<ZdxCommOpt>> opts_;
};

using CommOptManager = Common::Singleton::Singleton<ZdxCommOptManager>;

// Creates the HDC transport and registers it (a registered one is kept).
// Logs "create hdc commopt exception" / "register hdc failed" on failure.
bool RegisterHdcCommOpt();

}  // namespace Zdx

#endif
