// The agent's run, security and operation logs. Every part of the agent and
// of its plug-ins logs through LogMsg, SecLogMsg and OpLogMsg; InitLog
// switches them from standard output to three rotated files.
#ifndef KEYAGENT_KA_LOG_H
#define KEYAGENT_KA_LOG_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum KaLogLevel {
    KA_LOG_CRITICAL = 0,
    KA_LOG_ERROR = 1,
    KA_LOG_WARN = 2,
    KA_LOG_INFO = 3,
    KA_LOG_DEBUG = 4,
};

enum KaLogType {
    KA_LOG_TYPE_KEYGUARD = 0,
    KA_LOG_TYPE_KEYAGENT = 1,
    KA_LOG_TYPE_KEYPROXY = 2,
};

typedef void (*LogWriter)(const char *module, int level, const char *format, va_list args);

typedef struct {
    int level;    // messages above it are dropped
    int logType;  // index of the module label
    LogWriter runWriter;
    LogWriter secWriter;
    LogWriter opWriter;
} LogWrapper;

extern LogWrapper g_logWrapper;
extern uint64_t g_maxLogSize;
extern uint64_t g_maxLogFileNum;

#define KA_DEFAULT_MAX_LOG_SIZE 10485760ULL
#define KA_MAX_LOG_SIZE_CAP 0x1400000ULL
#define KA_DEFAULT_MAX_LOG_FILE_NUM 10ULL
#define KA_MAX_LOG_FILE_NUM_CAP 20ULL
#define KA_LOG_LINE_MAX 512
#define KA_OP_LOG_ID_MAX 128

void LogMsg(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void SecLogMsg(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void OpLogMsg(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void RecordLogString(int level, const char *text);

// logType 1: path is the configuration file (or NULL); 2: the log directory.
int InitLog(int logType, int level, const char *path);

void InitOpLogId(void);
const char *GetOpLogId(void);

int ConfGetLogSizeInfo(FILE *conf, const char *section, const char *key);
int ConfGetLogNumInfo(FILE *conf, const char *section, const char *key);
int GetLogPathFromConfFile(FILE *conf, const char *section, const char *key, char *out, uint32_t size);

int KeyGuardInitLog(const char *label, const char *runPath, const char *secPath, const char *opPath);
void KeyGuardRunFileLog(const char *module, int level, const char *format, va_list args);
void KeyGuardSecFileLog(const char *module, int level, const char *format, va_list args);
void KeyGuardOpFileLog(const char *module, int level, const char *format, va_list args);
void DefaultLogMsg(const char *module, int level, const char *format, va_list args);
void DefaultOpLogMsg(const char *module, int level, const char *format, va_list args);

// Path helpers of the log files; they print on standard output because the
// log itself may not work yet. mode 2: the file may be missing.
bool IsLogPathValid(const char *path, int mode);
int CheckLogLegality(const char *path, uint32_t length);
FILE *LogFopenWrapper(const char *path, const char *mode);
FILE *CreateLogFile(const char *path);
void CloseLogFile(FILE **file);
int KeyGuardPathCheck(const char *path);
int KeyGuardGetRealPath(const char *path, char *out, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
