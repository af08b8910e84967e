// Listening sockets, accepted sessions and the accept rate limiter shared
// by every TLS endpoint of the agent and its plug-in.
#ifndef KEYVAULT_KV_SESSION_H
#define KEYVAULT_KV_SESSION_H

#include <stdbool.h>
#include <stdint.h>

#include <openssl/ssl.h>

#ifdef __cplusplus
extern "C" {
#endif

int SetTlsVersionAndCipherList(const char *tlsVersion, const char *cipherSuites, SSL_CTX *ctx);
int SetTlsConf(SSL_CTX *ctx, const char *tlsVersion, const char *cipherSuites);
void CloseFdAndReset(int *fd);
void CloseTlsServer(SSL **ssl, SSL_CTX **ctx);
// Token bucket: true when no token is left (the caller takes one by
// decrementing *tokens after a false result).
bool IsClientTokenReserved(int64_t *lastRefillMs, int64_t intervalMs, int64_t *tokens, int64_t maxTokens);
int InitSession(const char *ip, const char *port, int *listenFd, bool checkCfsAddress);
int AcceptSession(int listenFd, int *fd);

#ifdef __cplusplus
}

namespace keyvault {

// Test seam: the millisecond clock of the token bucket (false: no time).
using MsClock = bool (*)(int64_t *nowMs);
void SetTokenClock(MsClock clock);
// The token bucket's clock now, for the first refill time.
bool TokenClockNow(int64_t *nowMs);

}  // namespace keyvault
#endif

#endif
