// Helper mode: instead of encoded frames, each data chunk is cut into fixed
// 1040-byte packets (ProfHalTlv), each carrying the chunk's attributes and up
// to 855 of its bytes, written to an HDC session one after the other. The
// same class reads such packets back for the receiving side.
#ifndef DEVPROF_HELPER_TRANSPORT_H
#define DEVPROF_HELPER_TRANSPORT_H

#include <cstdint>
#include <memory>
#include <mutex>

#include "hdc_transport.h"

namespace analysis::vtvp::transport {

inline constexpr uint32_t HELPER_PACKET_HEAD = 0x5A5A5A5A;
inline constexpr uint32_t HELPER_PACKET_VERSION = 256;
inline constexpr uint32_t HELPER_CHUNK_DATA_MAX = 855;
inline constexpr size_t HELPER_TEXT_FIELD_LEN = 64;
inline constexpr size_t HELPER_ID_FIELD_LEN = 10;

struct ProfHalStruct {
    bool isLastChunk;
    uint8_t reserved0[3];
    int32_t chunkModule;
    uint64_t chunkSize;
    int64_t offset;
    char chunk[HELPER_CHUNK_DATA_MAX + 1];
    char fileName[HELPER_TEXT_FIELD_LEN];
    char extraInfo[HELPER_TEXT_FIELD_LEN];
    char id[HELPER_ID_FIELD_LEN];
    uint8_t reserved1[6];
};
static_assert(sizeof(ProfHalStruct) == 1024 && offsetof(ProfHalStruct, chunk) == 24 &&
                  offsetof(ProfHalStruct, fileName) == 880 && offsetof(ProfHalStruct, extraInfo) == 944 &&
                  offsetof(ProfHalStruct, id) == 1008,
              "helper packet body layout");

struct ProfHalTlv {
    uint32_t head;
    uint32_t version;
    uint32_t type;
    uint32_t len;
    char value[sizeof(ProfHalStruct)];
};
static_assert(sizeof(ProfHalTlv) == 1040, "one helper packet");

class HelperTransport : public ITransport {
public:
    HelperTransport(void *session, bool clientOwned, void *client = nullptr);
    ~HelperTransport() override;
    HelperTransport(const HelperTransport &) = delete;
    HelperTransport &operator=(const HelperTransport &) = delete;

    // Helper mode sends no frames: 0, nothing written.
    int SendBuffer(const void *data, int len) override;
    // The chunk as packets: 0, or -1.
    int SendBuffer(std::shared_ptr<ProfileFileChunk> chunk) override;
    int CloseSession() override;
    void WriteDone() override;

    // One packet (free it with FreePacket): the bytes read, or -1.
    int ReceivePacket(ProfHalTlv **packet) const;
    void FreePacket(ProfHalTlv *packet) const;
    int SendZdxBuffer(void *buffer, int len) const;
    int PackingData(ProfHalStruct &hal, std::shared_ptr<ProfileFileChunk> chunk);
    int SendPackingData(std::shared_ptr<ProfileFileChunk> chunk, ProfHalStruct &hal,
                        std::shared_ptr<ProfHalTlv> packet);
    void FillLastChunk(uint32_t remaining, ProfHalStruct &hal) const;

private:
    void Destroy();

    void *session_;
    bool clientOwned_;
    void *client_;
    std::mutex closeMtx_;  // serialises closes
    // One writer per HDC session: a packet goes out in fragments.
    mutable std::mutex writeMtx_;
    bool isLastChunk_ = false;
};

// Writes one packet and records it in the transport's statistics: len, or -1.
int SendBufferPacket(HelperTransport &transport, void *buffer, int len);

class HelperTransportFactory {
public:
    virtual ~HelperTransportFactory() = default;
    std::shared_ptr<HelperTransport> CreateHdcServerTransport(int logicDevId, void *server) const;
    std::shared_ptr<ITransport> CreateHdcClientTransport(int hostPid, int devId, void *client) const;
};

}  // namespace analysis::vtvp::transport

#endif
