// Names, texts, sizes and limits the profiling library's threads, queues,
// transports, jobs and option checks share. Everything is a compile-time
// constant, so no table built at load time can see one unbuilt.
#ifndef DEVPROF_PROF_CONFIG_H
#define DEVPROF_PROF_CONFIG_H

#include <cstdint>

namespace analysis::vtvp::common::config {

// Environment variables and the values compared with them.
inline constexpr char ZENTRA_HOSTPID[] = "ZENTRA_HOSTPID";
inline constexpr char ZENTRA_WORK_PATH_ENV[] = "ZENTRA_WORK_PATH";
inline constexpr char PROFILING_MODE_ENV[] = "PROFILING_MODE";
inline constexpr char DYNAMIC_PROFILING_VALUE[] = "dynamic";
inline constexpr char DELAY_DURARION_PROFILING_VALUE[] = "delay_or_duration";
inline constexpr char DYNAMIC_PROFILING_KEY_PID_ENV[] = "DYNAMIC_PROFILING_KEY_PID";
// The dynamic loader reads this when a process starts, so a changed value steers programs launched
// afterwards, not library lookups in the process that set it.
inline constexpr char LIBRARY_PATH[] = "LD_LIBRARY_PATH";
inline constexpr char PROFILER_SAMPLE_CONFIG_ENV[] = "PROFILER_SAMPLECONFIG";
inline constexpr char PROFILING_AICPU_MODE_ENV[] = "AICPU_PROFILING_MODE";
inline constexpr char PROFILING_RESULT_PATH_ENV[] = "PROFILING_RESULT_PATH";
inline constexpr char RANK_ID_ENV[] = "RANK_ID";
// A pointer, where the names above are arrays: sizeof gives the pointer's size here but the text's
// length plus its NUL there, so take lengths with strlen when a constant may change form.
inline constexpr const char *VIRU_ENV_DELIMITER = ";";

// Directories, files and name parts.
inline constexpr char DEVICE_APP_DIR[] = "/usr/local/profiler/";
// Only a shell expands the leading tilde; mkdir, open and the like would look for a directory
// literally called ~, so the home directory has to be put in first.
inline constexpr char HOST_APP_DIR[] = "~/profiler-app";
inline constexpr char PROF_SCRIPT_FILE_PATH[] = "/usr/bin/kyprof_data_collection.sh";
inline constexpr char PROF_SCRIPT_PROF[] = "/var/prof_collect.sh";
inline constexpr char SAMPLE_JSON[] = "sample.json";
inline constexpr char SAMPLE_KEY[] = "sample";
inline constexpr char PROFILING_RESULT_PATH[] = "profiling_data";
inline constexpr char SYSTEM_ROOT[] = "systemroot";
inline constexpr char FILE_UNDERLINE[] = "_";
inline constexpr const char *VIRU_UNDERLINE = "_";
inline constexpr const char *HASH_DIC_DELIMITER = ":";
inline constexpr const char *VIRU_PROF_DATA_DIR = "/data";
inline constexpr const char *VIRU_PROF_PERF_DATA_FILE = "ai_ctrl_cpu.data.";
inline constexpr const char *VIRU_PROF_PERF_RET_FILE_SUFFIX = ".txt";
inline constexpr const char *PROF_SYS_CPU_USAGE_FILE = "SystemCpuUsage.data";
inline constexpr const char *PROF_SYS_MEM_FILE = "Memory.data";
inline constexpr const char *PROF_HOST_PROC_CPU_USAGE_FILE = "host_cpu.data";
inline constexpr const char *PROF_HOST_PROC_MEM_USAGE_FILE = "host_mem.data";
inline constexpr const char *PROF_HOST_SYS_NETWORK_USAGE_FILE = "host_network.data";
inline constexpr const char *HWTS_DATA = "hwts.data";
inline constexpr const char *AICORE_DATA = "aicore.data";
inline constexpr char OUTPUT_RECORD[] = "profiling_output_record";
inline constexpr char HASH_TAG[] = "hash_dic";

// Thread and pool names (the kernel keeps the first 15 characters).
inline constexpr const char *VIRU_RPC_DUMPER_THREAD_NAME = "VIRU_RpcDumper";
// Thirteen characters leave room for two more: with a number appended, 99 still shows whole, but
// 100 is cut to VIRU_SndPool_10 and looks like number 10.
inline constexpr const char *VIRU_SENDER_POOL_NAME_PREFIX = "VIRU_SndPool_";
inline constexpr const char *viruChannelThreadName = "VIRU_ChanPoll";
// Fourteen characters leave room for one: 10 appended shows as VIRU_ChanPool_1, the same as 1.
inline constexpr const char *VIRU_CHANNEL_POOL_NAME_PREFIX = "VIRU_ChanPool_";
inline constexpr const char *VIRU_CHANNEL_BUFFER = "VIRU_ChanBuffer";
inline constexpr const char *VIRU_UPLOADER_THREAD_NAME = "VIRU_Upld";
inline constexpr const char *VIRU_COLLECT_PERF_SCRIPT_THREAD_NAME = "VIRU_PerfScript";
inline constexpr const char *VIRU_COLLECT_PROF_TIMER_THREAD_NAME = "VIRU_ProfTimer";
inline constexpr const char *VIRU_CTRL_RECEIVER_THREAD_NAME = "VIRU_CtrlRecv";
inline constexpr const char *VIRU_DEVICE_TRANSPORT_THREAD_NAME = "VIRU_DevTrans";
inline constexpr const char *VIRU_PROF_TASK_THREAD_NAME = "VIRU_ProfTask";
inline constexpr const char *VIRU_DEVICE_THREAD_NAME_PREFIX = "VIRU_Dev_";
inline constexpr const char *VIRU_COLLECT_SERVER_THREAD_NAME = "VIRU_CollectSrv";
inline constexpr const char *VIRU_STORK_TASK_THREAD_NAME = "VIRU_Task";
inline constexpr const char *VIRU_HEART_BEAT_THREAD_NAME = "VIRU_HeartBeat";
inline constexpr const char *VIRU_UPLOADER_DUMPER_THREAD_NAME = "VIRU_UploaderDumper";
inline constexpr const char *VIRU_HDC_DUMPER_THREAD_NAME = "VIRU_HdcDumper";
inline constexpr const char *VIRU_HELPER_DUMPER_THREAD_NAME = "VIRU_HelperDumper";
// This and the client's name are cut to VIRU_DynProfSer and VIRU_DynProfCli, which still differ; a
// longer common part would make them look the same.
inline constexpr const char *VIRU_DYN_PROF_SERVER_THREAD_NAME = "VIRU_DynProfServer";
inline constexpr const char *VIRU_DYN_PROF_CLIENT_THREAD_NAME = "VIRU_DynProfClient";
inline constexpr const char *VIRU_TYPE_INFO_UPLOAD_THREAD_NAME = "VIRU_TypeInfoUpload";
inline constexpr const char *VIRU_DIAGNOSTIC_THREAD_NAME = "VIRU_Diagnostic";
// Fifteen visible characters and the terminating NUL.
inline constexpr int32_t VIRU_PROFILER_THREADNAME_MAXNUM = 16;

// Queues, pools and rings.
inline constexpr uint64_t THREAD_QUEUE_SIZE_DEFAULT = 64;
// In a ThreadPool the capacity holds for each worker's own queue, not for the pool: four workers
// at this size can queue 32768 tasks.
inline constexpr uint64_t SENDERPOOL_THREAD_QUEUE_SIZE = 8192;
inline constexpr uint64_t CHANNELPOLL_THREAD_QUEUE_SIZE = 8192;
inline constexpr uint32_t VIRU_CLN_SENDER_POOL_THREAD_NUM = 2;
inline constexpr uint32_t VIRU_CLN_SENDER_QUEUE_CAPCITY = 1024;
inline constexpr uint64_t UPLOADER_QUEUE_CAPACITY = 512;
inline constexpr char UPLOADER_QUEUE_NAME[] = "UploaderQueue";
inline constexpr char PROF_TASK_STREAMTASK_QUEUE_NAME[] = "ProfTaskStreamBuffer";
// ReportBuffer::Init refuses a capacity that is not a power of two; these five run from 2^15 to
// 2^18. Its push also keeps one slot free to tell full from empty, so such a ring of 32768 slots
// holds at most 32767 records.
inline constexpr uint64_t RING_BUFF_CAPACITY = 32768;
inline constexpr uint64_t COMPACT_RING_BUFF_CAPACITY = 65536;
inline constexpr uint64_t ADDITIONAL_RING_BUFF_CAPACITY = 131072;
inline constexpr uint64_t GE_RING_BUFF_CAPACITY = 262144;
inline constexpr uint64_t PROFTX_RING_BUFF_CAPACITY = 262144;
inline constexpr uint32_t SEND_BUFFER_LEN = 65536;

// Message, packet and file limits.
inline constexpr uint32_t PROFILING_PACKET_MAX_LEN = 0x300000;
// 2.5 MiB, 524288 under the 3 MiB packet limit above; raised past 3145728, a full batch would no
// longer fit one packet.
inline constexpr uint32_t VIRU_BATCH_MAX_LEN = 2621440;
inline constexpr uint32_t RECEIVE_CHUNK_SIZE = 320;
inline constexpr uint32_t VIRU_DECODE_MESSAGE_MAX_LEN = 134217728;
inline constexpr uint32_t VIRU_MESSAGE_TYPE_NAME_MAX_LEN = 1024;
inline constexpr uint32_t VIRU_CFG_MAX_SIZE = 67108864;
inline constexpr uint64_t VIRU_LARGE_FILE_MAX_LEN = 536870912;
inline constexpr uint64_t VIRU_SMALL_FILE_MAX_LEN = 2097152;
// One more than VIRU_SMALL_FILE_MAX_LEN, so a buffer of this many bytes holds content at that
// limit and a closing NUL; change both together.
inline constexpr uint32_t HOST_DATA_BUF_SIZE_M = 2097153;
inline constexpr uint32_t HASH_DATA_MAX_LEN = 1024;
inline constexpr uint32_t VIRU_COLLECT_CLIENT_INPUT_MAX_LEN = 128;
inline constexpr uint32_t MAX_PATH_LENGTH = 1024;
inline constexpr uint32_t MAX_APP_LEN = 2048;
inline constexpr uint32_t MAX_PARAMS_LEN = 70;
// Linux pids stay below 4194304, seven digits at most, so eight characters hold one with its NUL.
inline constexpr uint32_t MAX_PID_LENGTH = 8;
inline constexpr uint32_t PROF_MGR_TRACE_ID_DEFAULT_LEN = 27;
inline constexpr uint64_t STORAGE_LIMIT_DOWN_THD = 200;
inline constexpr const char *STORAGE_LIMIT_UNIT = "MB";

// The fixed-size collector record of driver channel 145.
inline constexpr uint32_t TLV_HEAD = 0x5A5A5A5A;
// The four limits below add up to 1032 + 64 + 64 + 16 = 1176, so one of each fits with 24 left
// over; growth past that needs this raised too.
inline constexpr uint32_t TLV_VALUE_MAX_LEN = 1200;
inline constexpr uint32_t TLV_VALUE_CHUNK_MAX_LEN = 1032;
inline constexpr uint32_t TLV_VALUE_FILENAME_MAX_LEN = 64;
inline constexpr uint32_t TLV_VALUE_EXTRAINFO_MAX_LEN = 64;
inline constexpr uint32_t TLV_VALUE_ID_MAX_LEN = 16;

// Time units, periods and counts.
inline constexpr uint32_t HZ_CONVERT_MS = 1000;
// Divided by a frequency this gives the period in microseconds: 1000000 / 300 Hz = 3333, the
// remainder dropped. A frequency of 0 must be ruled out first, and one above 1000000 gives 0.
inline constexpr uint32_t HZ_CONVERT_US = 1000000;
inline constexpr uint32_t HZ_TEN_THOUSAND = 10000;
// The product with a 32-bit count wraps from 4295 ms on (5000 ms becomes 705032704), so widen the
// count to 64 bits before multiplying.
inline constexpr uint32_t MS_TO_NS = 1000000;
// Microseconds, while OsalSleep takes milliseconds: passed there, 1000 would sleep a second, not a
// millisecond.
inline constexpr uint32_t SLEEP_INTEVAL_US = 1000;
inline constexpr uint64_t PROCESS_WAIT_TIME = 500000;
inline constexpr uint64_t MAX_LOOP_TIMES = 1400;
inline constexpr uint32_t MAX_BEAT_TIME = 30;
inline constexpr uint32_t DEFAULT_INTERVAL = 100;
inline constexpr uint32_t DEFAULT_PROFILING_INTERVAL_5MS = 5;
inline constexpr uint32_t DEFAULT_PROFILING_INTERVAL_10MS = 10;
inline constexpr uint32_t DEFAULT_PROFILING_INTERVAL_20MS = 20;
inline constexpr uint32_t DEFAULT_PROFILING_INTERVAL_50MS = 50;
inline constexpr uint32_t DEFAULT_PROFILING_INTERVAL_100MS = 100;
inline constexpr uint32_t DEFAULT_PROFILING_INTERVAL_1000MS = 1000;
// The same number as the 100MS constant; only the name tells the unit, so a mix-up compiles and is
// off by a factor of 1000.
inline constexpr uint32_t DEFAULT_PROFILING_INTERVAL_100US = 100;
// Two floors share one ceiling: an interval of 5 ms passes the lower floor and fails this one. As
// rates, 10, 1 and 1000 ms are 100, 1000 and 1 Hz.
inline constexpr uint32_t PERIPHERAL_INTERVAL_MS_SMIN = 10;
inline constexpr uint32_t PERIPHERAL_INTERVAL_MS_MIN = 1;
inline constexpr uint32_t PERIPHERAL_INTERVAL_MS_MAX = 1000;
inline constexpr uint64_t TRANSPORT_PRI_FREQ = 128;

// Ids, events and chip limits.
inline constexpr uint32_t MAX_DEVICE_NUMS = 8;
inline constexpr int32_t VIRU_PROCESS = -1;
// waitpid takes -1 as any child and kill as every process it may signal, so test for this value
// before using it as a pid.
inline constexpr int32_t HOST_PID_DEFAULT = -1;
inline constexpr int32_t DEAFULT_MASTER_ID = -1;
inline constexpr int32_t PROF_MAX_DYNAMIC_PID = 2147483647;
// The full uint32_t range: a value already stored in 32 bits can never exceed it, so only a check
// on a wider type catches an oversized input. The pid limit above likewise is INT32_MAX.
inline constexpr uint32_t PROF_MAX_DYNAMIC_TIME = 4294967295U;
inline constexpr uint32_t MAX_PMU_EVENT = 0x50E;
inline constexpr uint32_t PLOVER_MAX_PMU_EVENT = 0x715;
inline constexpr uint32_t OSPREY_DIE0_AICORE_NUM = 18;
inline constexpr uint32_t BIU_PERF_LOWER_GROUP_NUM = 3;
inline constexpr uint32_t BIU_PERF_HIGHER_GROUP_NUM = 6;
inline constexpr uint32_t DEFAULT_BIU_PERF_CYCLE = 16;
inline constexpr uint32_t INSTR_PROFILING_GROUP_MAX_NUM = 25;
inline constexpr uint32_t INSTR_PROFILING_GROUP_CHANNEL_NUM = 3;
inline constexpr uint32_t INSTR_PROFILING_SAMPLE_FREQ_MIN = 300;
inline constexpr uint32_t INSTR_PROFILING_SAMPLE_FREQ_MAX = 30000;
// Read and application memory share 0, write and device memory share 1, so a code means something
// only together with the kind of event it belongs to.
inline constexpr uint32_t PERIPHERAL_EVENT_READ = 0;
inline constexpr uint32_t PERIPHERAL_EVENT_WRITE = 1;
inline constexpr uint32_t PERIPHERAL_EVENT_APP_MEM = 0;
inline constexpr uint32_t PERIPHERAL_EVENT_DEV_MEM = 1;
inline constexpr uint32_t HEX_MODE = 16;
inline constexpr uint32_t DEC_MODE = 10;

// Switch, level, mode and keyword texts.
inline constexpr const char *VIRU_PROF_ON = "on";
// Compare the text with strcmp or as std::string: == between two char pointers compares addresses.
inline constexpr const char *VIRU_PROF_OFF = "off";
inline constexpr const char *VIRU_PROF_L0 = "l0";
inline constexpr const char *VIRU_PROF_L1 = "l1";
inline constexpr const char *VIRU_PROF_L2 = "l2";
inline constexpr const char *VIRU_LEVEL_L0 = "level0";
inline constexpr const char *VIRU_LEVEL_L1 = "level1";
inline constexpr const char *VIRU_LEVEL_L2 = "level2";
inline constexpr const char *VIRU_PROF_EMPTY_STRING = "";
inline constexpr const char *VIRU_PROF_ZCLAPI_MODE = "zclapi";
inline constexpr const char *VIRU_PROF_SUBSCRIBE_MODE = "subscribe";
inline constexpr const char *HELPER_HOST_CPU_MODE = "64";
inline constexpr char PROF_HOST_JOBID[] = "64";
inline constexpr char PROF_FEATURE_TASK[] = "task_trace";
inline constexpr char PROF_AICORE_SAMPLE[] = "aicore sample based";
inline constexpr char PROF_AIV_SAMPLE[] = "ai vector core sample based";
inline constexpr char PROF_AICORE_TASK[] = "aicore task based";
inline constexpr char PROF_AIV_TASK[] = "ai vector core task based";
inline constexpr const char *PROFILING_SUMMARY_FORMAT = "csv";
inline constexpr char DEFAULT_MODEL_ID[] = "-1";
inline constexpr char DEFAULT_INTERATION_ID[] = "-1";
inline constexpr char NULL_CHUNK[] = "null";
// The colon belongs to the prefix: match 7 characters and the rest starts at index 7, so
// Custom:0x1 leaves 0x1.
inline constexpr char CUSTOM_METRICS[] = "Custom:";
inline constexpr char CONTAINER_NO_SUPPORT_MESSAGE[] = "MESSAGE_CONTAINER_NO_SUPPORT";
inline constexpr const char *KEYPOINT_OP_NAME = "keypoint_op";
inline constexpr const char *KEYPOINT_OP_TYPE = "na";
inline constexpr const char *HOST_TAG_KEY = "Host";
inline constexpr const char *DEVICE_TAG_KEY = "Device";
inline constexpr const char *CLOCK_REALTIME_KEY = "clock_realtime";
inline constexpr const char *CLOCK_MONOTONIC_RAW_KEY = "clock_monotonic_raw";
// Also the start of the next key: a search for cntvct hits cntvct_diff too, so match the whole
// key.
inline constexpr const char *CLOCK_CNTVCT_KEY = "cntvct";
inline constexpr const char *CLOCK_CNTVCT_KEY_DIFF = "cntvct_diff";

// Names of throughput statistics.
inline constexpr char HDC_PERFCOUNT_MODULE_NAME[] = "HdcTransport";
inline constexpr char IDE_PERFCOUNT_MODULE_NAME[] = "IdeTransport";
inline constexpr char FILE_PERFCOUNT_MODULE_NAME[] = "FileTransport";
inline constexpr char SPEED_PERFCOUNT_MODULE_NAME[] = "ChannelReaderSpeed";
inline constexpr char SPEEDALL_PERFCOUNT_MODULE_NAME[] = "ChannelReaderSpeedAll";

// Metric, event and option names.
inline constexpr char ARITHMETIC_UTILIZATION[] = "ArithmeticUtilization";
inline constexpr char PIPE_UTILIZATION[] = "PipeUtilization";
inline constexpr char PIPE_UTILIZATION_EXCT[] = "PipeUtilizationExct";
inline constexpr char PIPE_EXECUTION_UTILIZATION[] = "PipelineExecuteUtilization";
inline constexpr char PIPESTALLCYCLE[] = "PipeStallCycle";
inline constexpr char RESOURCE_CONFLICT_RATIO[] = "ResourceConflictRatio";
// Memory also begins MemoryL0 and MemoryUB, and PipeUtilization begins PipeUtilizationExct:
// compare whole names, or test the longer ones first.
inline constexpr char MEMORY_BANDWIDTH[] = "Memory";
inline constexpr char L0B_AND_WIDTH[] = "MemoryL0";
inline constexpr char MEMORY_UB[] = "MemoryUB";
inline constexpr char L2_CACHE[] = "L2Cache";
inline constexpr char SCALAR_RATIO[] = "ScalarRatio";
inline constexpr char LLC_PROFILING_READ[] = "read";
inline constexpr char LLC_PROFILING_WRITE[] = "write";
inline constexpr char LLC_PROFILING_CAPACITY[] = "capacity";
inline constexpr char LLC_PROFILING_BANDWIDTH[] = "bandwidth";
inline constexpr char HOST_SYS_CPU[] = "cpu";
inline constexpr char HOST_SYS_MEM[] = "mem";
inline constexpr char HOST_SYS_DISK[] = "disk";
inline constexpr char HOST_SYS_NETWORK[] = "network";
inline constexpr char HOST_SYS_OSRT[] = "osrt";

}  // namespace analysis::vtvp::common::config

namespace analysis::vtvp::common::error {
inline constexpr int32_t PROFILING_SUCCESS = 0;
inline constexpr int32_t PROFILING_FAILED = -1;
// The OS calls use -2 for a bad argument, so their results need translating before they are
// returned as one of these codes; and a test for -1 alone misses this one.
inline constexpr int32_t PROFILING_NOTSUPPORT = -2;
}  // namespace analysis::vtvp::common::error

namespace analysis::vtvp::message {
inline constexpr const char *PROFILING_MODE_DEF = "def_mode";
inline constexpr const char *PROFILING_MODE_SYSTEM_WIDE = "system-wide";
inline constexpr const char *PROFILING_MODE_SAMPLE_BASED = "sample-based";
inline constexpr const char *PROFILING_MODE_TASK_BASED = "task-based";
inline constexpr const char *PROFILING_ANALYSIS_TARGET = "launch application";
inline constexpr char PROFILING_STATE_FILE[] = "job_state.ini";
}  // namespace analysis::vtvp::message

#endif
