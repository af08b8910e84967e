// The plug-in's entry for one CFS connection: the die-id answer, or two
// request/answer exchanges relayed to a fresh vault connection.
#ifndef KEYVAULT_KV_RELAY_H
#define KEYVAULT_KV_RELAY_H

#include <stdint.h>

#include <openssl/ssl.h>

#include "keyagent/ka_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KV_MAX_DEVICES 64
#define KV_CFS_MSG_MAX 2048U
#define KV_GET_DIE_ID_KIND 2U

typedef struct {
    uint32_t soc[5];
} DieId;

uint32_t ProcCfsMsg(KeyagentState *state, PeerConn *cfs);
int RelayCfsMsgToKeyVault(PeerConn *cfs, SSL *vault);
void CloseKeyVaultConnection(SSL_CTX *ctx, SSL *ssl, int fd);
int SerializeDieIdInfo(const DieId *dieIds, int count, uint32_t tag, void **buf, uint32_t *len);
int GetDieId(DieId out[KV_MAX_DEVICES], int *count);
int GetDevIdByDieId(const DieId *dieId, int *deviceId);

#ifdef __cplusplus
}
#endif

#endif
