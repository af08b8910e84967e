// Peers and TLS material: the length-prefixed frame over TLS or a plain
// socket, the allowed TLS 1.3 suites, the certificate algorithm policy,
// certificate, CRL and key loading, and small text helpers.
#ifndef KEYAGENT_KA_PEER_H
#define KEYAGENT_KA_PEER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "keyagent/ka_state.h"
#include "keyagent/ka_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KA_PEM_FILE_MAX 0xA00000U
#define KA_SPLIT_MAX_FIELDS 15U

int SendMsgToPeer(PeerConn *conn, const ByteBuf *msg);
int RecvMsgFromPeer(PeerConn *conn, ByteBuf *out, uint32_t maxLen);
int CipherSuitesCheck(const char *tlsVersion, const char *cipherSuites);
int CipherSuitesModifyCheck(const char *tlsVersion, const char *cipherSuites, bool taNames);
int KeyGuardCheckCertAlg(X509 *cert);
int GetCert(const char *path, X509 **cert);
int GetCrl(const char *path, X509_CRL **crl);
int VerifyCallback(int preverifyOk, X509_STORE_CTX *store);
int CovertPriKeyToEvpKey(const ByteBuf *pem, EVP_PKEY **key);
int LoadVerifyCaCert(SSL_CTX *ctx, const char *caPath);
int LoadCrlFile(SSL_CTX *ctx, const char *crlPath);
int Byte2Hex(const unsigned char *bytes, uint32_t len, char **hex);
int Hex2Byte(const char *hex, ByteBuf *out);
void SplitStr(char *str, const char *delim, char **outArr, uint32_t maxCount, uint32_t *realCount);
bool IsStringAValidNum(const char *str, size_t len, uint32_t maxLen);

#ifdef __cplusplus
}
#endif

#endif
