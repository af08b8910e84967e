// Plain records and result codes shared by the key agent, its plug-ins and
// their tests. C header: the plug-in binds to the agent's exports by name.
#ifndef KEYAGENT_KA_TYPES_H
#define KEYAGENT_KA_TYPES_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A buffer the agent owns: data and its length in bytes.
typedef struct {
    unsigned char *data;
    uint32_t len;
} ByteBuf;

// Result codes (0 is success).
enum KaResult {
    KA_OK = 0,
    KA_ERR_GENERIC = 1,
    KA_ERR_OPEN = 11,
    KA_ERR_SHORT_READ = 12,
    KA_ERR_WRITE = 13,
    KA_ERR_SEEK = 14,
    KA_ERR_STAT = 15,
    KA_ERR_MISSING = 16,
    KA_ERR_ACCESS = 17,
    KA_ERR_CHMOD = 20,
    KA_ERR_REMOVE = 22,
    KA_ERR_SOCKET = 31,
    KA_ERR_CONNECT = 32,
    KA_ERR_ACCEPT = 36,
    KA_ERR_TLV_HEAD = 51,
    KA_ERR_TLV_GET = 53,
    KA_ERR_TLV_SERIALIZE = 54,
    KA_ERR_TLV_MALFORMED = 55,
    KA_ERR_TLV_NOT_FOUND = 57,
    KA_ERR_TLV_LENGTH = 58,
    KA_ERR_TLV_REPEATED = 59,
    KA_ERR_ALLOC = 71,
    KA_ERR_MEMCPY = 72,
    KA_ERR_STRCPY = 73,
    KA_ERR_SPRINTF = 74,
    KA_ERR_INTEGRITY = 92,
    KA_ERR_RANDOM = 93,
    KA_ERR_TLS_INIT = 99,
    KA_ERR_PARAM = 111,
    KA_ERR_PLUGIN_LOAD = 134,
    KA_ERR_PLUGIN_SYMBOL = 135,
    KA_ERR_SIZE = 151,
    KA_ERR_SAME_FILE = 208,
    KA_ERR_CONF_KEY = 219,
    KA_ERR_KEY_COMPONENT = 303,
    KA_ERR_SEND = 308,
    KA_ERR_RECV = 309,
    KA_ERR_KSF_ERASE = 951,
    KA_ERR_CONF_LINE = 1000,
    KA_ERR_CONF_SECTION_END = 1001,
    KA_ERR_CONF_DEFAULTS = 1003,
};

#define KA_MAX_PATH_LEN 4096

#ifdef __cplusplus
}
#endif

#endif
