// Fixed waits of the system (retry gaps, settle times after a reset, polling
// periods) go through these helpers. In a build against the platform
// stand-ins ZENTRA_SLEEP_SCALE (a decimal factor, e.g. "0.01" or "0")
// shortens every wait so tests of retry and reset flows run quickly; a
// build against the real driver libraries always waits the full time.
#ifndef SEAM_SLEEP_H
#define SEAM_SLEEP_H

#ifdef __cplusplus
extern "C" {
#endif

void zentra_sleep_ms(unsigned int ms);
void zentra_sleep_us(unsigned long long us);

// The wait, in microseconds, that zentra_sleep_us(us) really makes.
unsigned long long zentra_scaled_us(unsigned long long us);

#ifdef __cplusplus
}
#endif

#endif
