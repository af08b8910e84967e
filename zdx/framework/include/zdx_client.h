/*
 * Host tools' side of the framework: long links (a handle to one component
 * of one device, any number of messages) and short links (one request, the
 * replies up to the framework's end marker). Every call goes over HDC.
 */
#ifndef ZDX_CLIENT_H
#define ZDX_CLIENT_H

#include <stdint.h>

#include "zdx_api.h"
#include "zentra_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A request by component: len value bytes follow the 12-byte head. */
typedef struct {
    ComponentType type;
    int32_t devId;
    int32_t len;
    char value[];
} TlvReq;

/* The same by request type. */
typedef struct tlv_req {
    enum cmd_class type;
    int32_t dev_id;
    int32_t len;
    char value[];
} TlvReqT;

ZdxCommHandle ZdxCreateCommHandle(drvHdcServiceType serviceType, int32_t deviceId, ComponentType component);
void ZdxDestroyCommHandle(ZdxCommHandle handle);
int ZdxIsCommHandleValid(ZdxCommHandle handle);
int ZdxGetAttrByCommHandle(ZdxCommHandle handle, int32_t attr, int32_t *value);
int ZdxSendMsg(ZdxCommHandle handle, const char *data, uint32_t len);
int ZdxSendMsgByHandle(ZdxCommHandle handle, enum cmd_class reqType, const char *data, uint32_t len);
/* mode non-zero: a file of known size in chunks; 0: one read of a small
 * device file. */
int ZdxSendFileByHandle(ZdxCommHandle handle, enum cmd_class reqType, const char *path, const char *name,
                        int32_t mode);
/* *len: capacity in, bytes stored out (no terminator added). 0, 2 for an
 * empty message, -1, or a framework result code. */
int ZdxRecvMsg(ZdxCommHandle handle, char **buf, uint32_t *len, int32_t timeout);
int ZdxSendMsgAndGetResultByType(drvHdcServiceType serviceType, struct tlv_req *req, char *result, uint32_t capacity);
int ZdxSendMsgAndNoResultByType(drvHdcServiceType serviceType, struct tlv_req *req);
int ZdxDevCommShortLink(drvHdcServiceType serviceType, TlvReq *req, char *result, uint32_t capacity,
                        uint32_t timeout);

#ifdef __cplusplus
}
#endif

#endif
