// Framework messages: building, sending and receiving them, control answers,
// and whole files in 512000-byte chunks. Results are tagIdeError codes.
#ifndef ZDX_MSG_PROTO_H
#define ZDX_MSG_PROTO_H

#include <cstdint>
#include <string>

#include "zdx_api.h"
#include "zdx_types.h"

namespace IdeDaemon::Common::Config {
constexpr const char *SEND_END_MSG = "game_over";
constexpr const char *CONTAINER_NO_SUPPORT_MESSAGE = "MESSAGE_CONTAINER_NO_SUPPORT";
}  // namespace IdeDaemon::Common::Config

// Ends a sequence of replies on a long or short link.
#define FRAMEWORK_END_MSG "###[HDC_MSG]hdc_end_msg_used_by_framework###"

namespace Zdx {

constexpr uint32_t MAX_PROTO_FILE_BUFFER_SIZE = 512000;
constexpr uint32_t MAX_DEV_FILE_SIZE = 4096;

// The header of a received message, read field by field; false when fewer
// than 24 bytes came.
bool ReadMsgHeader(const void *buf, size_t len, MsgProto *head);

// What a receiver makes of one received message (also the fuzzed road):
// a text reply (0, 1 or 5, with the payload), an answer to a request (0, 1 or
// 16), a file chunk (0 with the view, 1 malformed).
int ParseStringReply(const void *buf, int len, std::string &out);
int ParseResponse(const void *buf, int len);
struct FileChunkView {
    bool control = false;
    uint32_t totalLen = 0;
    uint32_t offset = 0;
    uint32_t sliceLen = 0;
    uint16_t reqType = 0;
    uint16_t devId = 0;
    const uint8_t *data = nullptr;
};
int ParseFileChunk(const void *buf, int len, FileChunkView *chunk);

class ZdxMsgProto {
public:
    // New message of 24 + len bytes (IdeXmalloc), or null.
    static MsgProto *CreateMsgByType(MsgType type, const void *data, uint32_t len);
    static MsgProto *CreateDataMsg(const void *data, uint32_t len);
    static MsgProto *CreateMsgPacket(cmd_class reqType, uint16_t devId, const void *data, uint32_t len);
    static int CreateCtrlMsg(MsgProto &head, MsgStatus status);
    static int SendMsgData(const CommHandle &handle, cmd_class reqType, MsgStatus status, const void *data,
                           uint32_t len);
    // The same with the transport's write flag: COMM_OPT_BLOCK, or on HDC a
    // time-out in ms the peer must take the message within
    // (IDE_DAEMON_HDC_TIMEOUT when it did not).
    static int SendMsgData(const CommHandle &handle, cmd_class reqType, MsgStatus status, const void *data,
                           uint32_t len, int writeFlag);
    static int GetStringMsgData(const CommHandle &handle, std::string &out);
    static int SendFile(const CommHandle &handle, cmd_class reqType, uint16_t devId, int fd);
    static int SendEventFile(const CommHandle &handle, cmd_class reqType, uint16_t devId, int fd);
    static int RecvFile(const CommHandle &handle, int fd);
    static int SendResponse(const CommHandle &handle, uint16_t reqType, uint16_t devId, MsgStatus status);
    static int RecvResponse(const CommHandle &handle);
};

}  // namespace Zdx

#endif
