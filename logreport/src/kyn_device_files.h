// Fetching files from a device: the device answers a label (or a named
// request) with file names, each followed by the file's content, and ends
// with a marker. Every name comes from the device and is checked before
// anything is written: it stays below the destination, and nothing on the
// way is a link.
#ifndef LOGREPORT_KYN_DEVICE_FILES_H
#define LOGREPORT_KYN_DEVICE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "zdx_api.h"
#include "zentra_hal.h"

// Device refuses because the host runs in a container.
constexpr int32_t KYN_FETCH_CONTAINER = 4;
constexpr uint32_t KYN_FETCH_DEFAULT_TIMEOUT_MS = 10000;
// Names of a named request arrive in messages of at most this size.
constexpr uint32_t KYN_FETCH_NAME_MSG_LEN = 100;

int32_t ZdxGetDeviceFileTimeout(uint16_t phyId, const char *desPath, const char *label, uint32_t timeout);
int32_t ZdxGetDeviceFile(uint16_t phyId, const char *desPath, const char *label);
int32_t ZdxGetSpecifiedFile(uint16_t phyId, const char *desPath, const char *request, drvHdcServiceType service,
                            ComponentType comp);
int32_t ZdxRecvDevFileTimeout(const CommHandle *handle, const char *desPath, uint32_t timeout, char *fileName,
                              uint32_t fileNameLen);

// A client and a session connected to logical device logicId; the session
// is invalid (all ones) on failure, with the client already closed.
CommHandle ZdxHdcConnect(CommHandle &client, uint16_t logicId, drvHdcServiceType service);
// Receives one announced file into desPath/name and acknowledges it; 0 or -1
// (the file removed).
int32_t ZdxCreateFileAndRecvValue(const CommHandle &session, const std::string &desPath, const std::string &name);

// One file being received below a destination. The folders on the way are
// created and entered one by one without following a link, and the file is
// opened without following one, so a name (or a link planted in the tree)
// can never lead the write elsewhere. Every check comes before anything is
// made, and a file that fails takes with it the folders it made.
class KynDeviceFile {
public:
    KynDeviceFile() = default;
    ~KynDeviceFile();
    KynDeviceFile(const KynDeviceFile &) = delete;
    KynDeviceFile &operator=(const KynDeviceFile &) = delete;

    // Creates (0600) or empties desPath/name; 0, or -1 after logging why.
    int Open(const std::string &desPath, const std::string &name);
    int Fd() const { return fd_; }
    const std::string &Path() const { return path_; }
    // A complete file becomes read-only.
    void Keep();
    // The file goes, and the folders made for it that it leaves empty.
    void Remove();

private:
    static void CloseFd(int &fd);

    std::string path_;
    std::string leaf_;
    // The folders this file made, down to the one that holds it.
    std::vector<std::string> made_;
    int dirFd_ = -1;
    int fd_ = -1;
};

// The text of a received name: up to its first terminator or its end.
std::string KynDeviceFileName(const char *data, size_t len);

// True when a device's file name may be written below a destination: not
// empty, relative, no ".." component, a file name at its end.
bool KynDeviceFileNameValid(const std::string &name);

#endif
