/*
 * The driver calls the device profiling library makes beyond the device list:
 * the driver's API version, the split mode of a device and the QoS stream
 * record of halGetDeviceInfoByBuff. Results: 0 success, 0xFFFE the driver
 * lacks the function, any other value a failure.
 */
#ifndef ZENTRA_HAL_PROF_H
#define ZENTRA_HAL_PROF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* halGetDeviceInfo pairs (module type, info type) of the profiling library. */
#define HAL_PROF_CHIP_TYPE_MODULE 0
#define HAL_PROF_CHIP_TYPE_INFO 1 /* chip type in bits 8 to 15 */

/* halGetDeviceInfoByBuff: the QoS stream record. */
#define HAL_MODULE_TYPE_QOS 9
#define HAL_INFO_TYPE_QOS_STREAM 33
#define HAL_QOS_STREAM_MAX 20
#define HAL_QOS_NAME_MAX 256
#define HAL_QOS_MODE_LIST 0    /* list the streams */
#define HAL_QOS_MODE_NAME_OF 1 /* name of the stream whose id is in ids[0] */
#define HAL_QOS_MODE_ID_OF 2   /* id of the stream named in name, into ids[0] */

struct hal_qos_stream_info {
    uint32_t dev_id;
    uint16_t stream_count;
    uint16_t mode;
    uint8_t ids[HAL_QOS_STREAM_MAX];
    char name[HAL_QOS_NAME_MAX];
} __attribute__((packed));

/* The event scheduler: a process's group id by host pid and group name
 * (query type 1), and group creation. */
typedef enum {
    ESCHED_QUERY_TYPE_LOCAL_GRP_ID = 1,
} esched_query_type;

struct esched_input_info {
    void *inBuff;
    unsigned int inLen;
};

struct esched_output_info {
    void *outBuff;
    unsigned int outLen;
};

struct esched_grp_para {
    unsigned int type;
    unsigned int threadNum;
    char grpName[16];
};

int halGetAPIVersion(int *version);
int drvGetDeviceSplitMode(unsigned int devId, unsigned int *mode);

#ifdef __cplusplus
}
#endif

#endif
