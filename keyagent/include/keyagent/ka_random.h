// Random numbers of the agent, reseeded now and then from the system's
// entropy source.
#ifndef KEYAGENT_KA_RANDOM_H
#define KEYAGENT_KA_RANDOM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 (buf filled), 111 (null buffer or length 0) or 93.
int GetRandomNum(unsigned char *buf, uint32_t len);

// Entropy callbacks of the key management component (also used for the
// reseed above): size bytes from /dev/random into a new buffer.
bool GetEntropyCallback(void **buf, uint32_t size);
void CleanupEntropyCallback(void *buf, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
