/* Simulation controls of the driver stand-in: what a real driver does on its
 * own, on its own threads, made callable so that a test (or a test process)
 * can play the driver. Not part of the driver's interface; only the
 * stand-in exports these names. */
#ifndef ZENTRA_HAL_SIM_H
#define ZENTRA_HAL_SIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* The driver starts, pulls from and stops sample channel `channelId` of
 * device `devId`: each call runs the operation the library registered with
 * halProfSampleRegister on a driver thread ("drv_sample") and answers its
 * result once that thread is done. A channel nobody registered answers 22.
 * A pull hands the library a buffer of `len` bytes and reports how many it
 * wrote in `written`. */
int zsim_prof_sample_start(unsigned int devId, unsigned int channelId);
int zsim_prof_sample_pull(unsigned int devId, unsigned int channelId, void *buff, unsigned int len,
                          unsigned int *written);
int zsim_prof_sample_stop(unsigned int devId, unsigned int channelId);

#ifdef __cplusplus
}
#endif

#endif
