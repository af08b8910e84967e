// TLS set-up from a certificate directory (main, with fall-back to the
// backup) and the vault connection: handshake, frames and heartbeats.
#ifndef KEYVAULT_KV_TLS_H
#define KEYVAULT_KV_TLS_H

#include <stdbool.h>
#include <stdint.h>

#include <openssl/ssl.h>

#include "keyagent/ka_state.h"
#include "keyagent/ka_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KV_SERVICE_CERT_FILE "keyagent_service_cert.pem"
#define KV_HEARTBEAT_TAG 30U
#define KV_MAX_CHAIN_CERTS 15

int SetSslCertVerify(const char *certDir, const char *backupDir, const char *caPath, SSL_CTX *ctx);
int LoadServiceCertAndKey(const char *certDir, const char *backupDir, const char *caPath, SSL_CTX *ctx,
                          bool fromBackup);
int SslConnectToKeyVault(int fd, SSL_CTX *ctx, SSL **ssl);
int SslSendMsgToKeyVault(const ByteBuf *msg, SSL *ssl);
int SslRecvMsgFromKeyVault(ByteBuf *out, SSL *ssl, uint32_t maxLen);
int SslRecvWithHeartBeat(MsgBuf *recv, MsgBuf *send, SSL *ssl);
// The machine identity ("/etc/machine-id") sent once after the handshake.
int SendMachineInfo2KeyVault(SSL *ssl, bool withDieIds);
int TlsAccept(const TlsSectionConf *section, int fd, SSL **ssl, SSL_CTX **ctx);

#ifdef __cplusplus
}
#endif

#endif
