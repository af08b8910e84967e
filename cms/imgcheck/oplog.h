// imgcheck's operation log: /var/log/upgradetool/upgrade_crl.log, one entry
// per open-append-close, rotated to "<log>.old" near 5 MiB under a lock file
// so that concurrent runs rotate once.
#ifndef IMGCHECK_OPLOG_H
#define IMGCHECK_OPLOG_H

#include <stddef.h>
#include <sys/types.h>

#define IMGCHECK_LOG_DIR "/var/log/upgradetool"
#define IMGCHECK_LOG_FILE IMGCHECK_LOG_DIR "/upgrade_crl.log"
#define IMGCHECK_LOG_LOCK IMGCHECK_LOG_DIR "/upgrade_crl.lock"
#define IMGCHECK_LOG_MSG_MAX 1024
#define IMGCHECK_LOG_ROTATE_AT 0x500000u
#define IMGCHECK_LOG_MOVE_ABOVE (0x500000u - 1025u)
#define IMGCHECK_TIME_BUF 128

// The level word of an entry.
#define OPLOG_MAJOR "MAJOR"
#define OPLOG_MINOR "MINOR"
#define OPLOG_SUGGESTION "SUGGESTION"

// Appends one entry: the head "CRL <level> root <time> 127.0.0.1 CHECK_TOOL: "
// and the formatted message. Entries over 1024 characters are dropped.
void OpLog(const char *level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Appends an entry formatted in full by the caller (its head included).
void PrintLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void GetTimeStamp(size_t size, char *buffer);
int MkdirLogPath(void);
int GetRingFd(const char *logPath, size_t msgLen);
// One rotation attempt, under the lock file; the lock file exists only
// while a run rotates.
void SetRingFile(const char *logPath);
// Whether the locked lock file is still the one at lockPath: a run that
// locks a file the rotating run has just removed must not rotate again.
bool LockStillNamed(int lockFd, const char *lockPath);
int OpenByMode(const char *path, int flags, mode_t mode);
int CatStr(const char *text, size_t textLen, const char *suffix, size_t suffixLen, char *buffer, size_t bufSize);

#endif
