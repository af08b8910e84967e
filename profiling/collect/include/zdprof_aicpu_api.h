/* The entry points through which a device process (the accelerator's
 * runtime) switches AI-CPU reporting on and off and hands the library its
 * records. Exported from libzentra_devprof under these plain names; no
 * exception leaves them. */
#ifndef DEVPROF_ZDPROF_AICPU_API_H
#define DEVPROF_ZDPROF_AICPU_API_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Built by the caller of ZdprofAicpuStartRegister (16 bytes, little-endian). */
struct AicpuStartPara {
    uint32_t devId;      /* device index */
    uint32_t hostPid;    /* the host process that profiles */
    uint32_t channelId;  /* driver sample channel of the driver route: 143 or 144 */
    uint32_t profConfig; /* profiling configuration word */
};

typedef void (*ZdprofAicpuStartCallback)(void);

struct ReporterData;

/* Registers AI-CPU reporting for one device: the report road to the host
 * process when it can be reached, else the driver's sample channel. 0 also
 * when profiling is off; -1 when neither road could be set up. */
int32_t ZdprofAicpuStartRegister(ZdprofAicpuStartCallback startCallback, const struct AicpuStartPara *para);
/* One 88-byte record for the host road: 0 queued, -1 refused. */
int32_t ZdprofReportData(const struct ReporterData *data, uint32_t length);
/* One 256-byte additional-information record for the driver road. */
int32_t ZdprofReportAdditionalInfo(uint32_t ageFlag, const void *data, uint32_t length);
/* Whether bit 0 of the stored configuration word and any bit of the mask are set. */
bool ZdprofCheckFeatureIsOn(uint64_t featureMask);
/* The dictionary id of `length` bytes at `text`; all ones for no text. */
uint64_t ZdprofGetHashId(const char *text, size_t length);
/* Stops the host road after its last records are sent; always 0. */
int32_t ZdprofAicpuStop(void);

#ifdef __cplusplus
}
#endif

#endif
