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

/* Profiling channels: the list a device offers, starting, stopping, reading,
 * polling and flushing them. A read or poll of a channel that has stopped
 * answers PROF_STOPPED_ALREADY. */
#define PROF_CHANNEL_NAME_LEN 32
#define PROF_CHANNEL_NUM_MAX 160
#define PROF_STOPPED_ALREADY (-4)
#define DRV_NOT_ENOUGH_SUB_CHANNEL_RESOURCE (-10)
#define DRV_VF_SUB_RESOURCE_FULL (-11)

struct channel_info {
    char channel_name[PROF_CHANNEL_NAME_LEN];
    unsigned int channel_type;
    unsigned int channel_id;
};

typedef struct channel_list {
    unsigned int chip_type;
    unsigned int channel_num;
    struct channel_info channel[PROF_CHANNEL_NUM_MAX];
} channel_list_t;

typedef struct prof_start_para {
    unsigned int channel_type;
    unsigned int sample_period;
    unsigned int real_time;
    unsigned int reserved;
    void *user_data;
    unsigned int user_data_size;
} prof_start_para_t;

typedef struct prof_poll_info {
    unsigned int device_id;
    unsigned int channel_id;
} prof_poll_info_t;

int prof_drv_get_channels(unsigned int devId, channel_list_t *channels);
int prof_drv_start(unsigned int devId, unsigned int channelId, struct prof_start_para *para);
int prof_stop(unsigned int devId, unsigned int channelId);
int prof_channel_read(unsigned int devId, unsigned int channelId, char *outBuf, unsigned int bufSize);
int prof_channel_poll(struct prof_poll_info *outBuf, int num, int timeout);
int halProfDataFlush(unsigned int devId, unsigned int channelId, unsigned int *dataLen);

/* Sample channels whose data the library produces: the driver calls the
 * registered operations (start, sample, stop) on its own threads; at stop
 * the library pushes what is left with halProfSampleDataReport. */
struct prof_sample_start_para {
    unsigned int dev_id;
    unsigned int channel_id;
    unsigned int sample_period;
    unsigned int real_time;
    void *user_data;
    unsigned int user_data_size;
};

struct prof_sample_para {
    unsigned int dev_id;
    unsigned int channel_id;
    unsigned long long reserved;
    void *buff;              /* destination of the records */
    unsigned int buff_len;   /* its length in bytes */
    unsigned int report_len; /* bytes the library wrote */
};

struct prof_sample_stop_para {
    unsigned int dev_id;
    unsigned int channel_id;
};

struct prof_sample_ops {
    unsigned long long type; /* 1 */
    int (*start_func)(struct prof_sample_start_para *para);
    int (*sample_func)(struct prof_sample_para *para);
    void *reserved;
    int (*stop_func)(struct prof_sample_stop_para *para);
};

struct prof_data_report_para {
    void *data;
    unsigned int data_len;
};

/* One event for a process's event group (56 bytes). */
struct event_summary {
    int pid;
    unsigned int grp_id;
    unsigned int event_id;
    unsigned int subevent_id;
    unsigned int policy;
    unsigned int reserved0;
    char *msg;
    unsigned int msg_type;
    unsigned int reserved1[5];
};

int halProfSampleRegister(unsigned int devId, unsigned int channelId, struct prof_sample_ops *ops);
int halProfQueryAvailBufLen(unsigned int devId, unsigned int channelId, unsigned int *bufLen);
int halProfSampleDataReport(unsigned int devId, unsigned int channelId, unsigned int flag,
                            struct prof_data_report_para *para);
int halEschedQueryInfo(unsigned int devId, esched_query_type type, struct esched_input_info *inPut,
                       struct esched_output_info *outPut);
int halEschedSubmitEvent(unsigned int devId, struct event_summary *event);

int halGetAPIVersion(int *version);
int drvGetDeviceSplitMode(unsigned int devId, unsigned int *mode);

#ifdef __cplusplus
}
#endif

#endif
