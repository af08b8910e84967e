/*
 * OS layer: files, directories, pipes and processes.
 *
 * Result codes as in mm_base.h. Functions that hand back a descriptor, a
 * count or the C library's own result say so beside their declaration.
 * Descriptor 0 is refused by mmLseek, mmFtruncate, mmDup2 (source), mmFsync
 * and mmFsync2; the other descriptor functions accept it.
 */
#ifndef MM_FILE_H
#define MM_FILE_H

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "mm_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef mode_t mmMode_t;

/* 64-bit file status. On the 64-bit targets the plain record already is the
 * 64-bit one, which keeps the header usable from C built without
 * _LARGEFILE64_SOURCE. */
#if defined(__USE_LARGEFILE64)
typedef struct stat64 mmStat64_t;
#else
typedef struct stat mmStat64_t;
#endif

typedef struct dirent mmDirent;
typedef int (*mmFilter)(const mmDirent *entry);
typedef int (*mmSort)(const mmDirent **a, const mmDirent **b);

/* One end of the two-FIFO channel is an array of two of these: element 0 is
 * the first FIFO's descriptor, element 1 the second's. */
typedef int mmPipeHandle;

/* Program arguments of mmCreateProcess. Both vectors end with a null entry;
 * the counts are for the caller's bookkeeping and are not read. */
typedef struct {
    char **argv;
    int32_t argvCount;
    char **envp;
    int32_t envpCount;
} mmArgvEnv;

/* Argument of mmIoctl: inbuf is what the device control call receives. */
typedef struct {
    void *inbuf;
    int32_t inbufLen;
    void *outbuf;
    int32_t outbufLen;
} mmIoctlArgs;

/* Descriptors and plain files */
int32_t mmOpen(const char *pathName, int32_t flags);             /* descriptor */
int32_t mmOpen2(const char *pathName, int32_t flags, mmMode_t mode); /* descriptor */
int32_t mmClose(int32_t fd);
int32_t mmCloseFile(int32_t fd);
ssize_t mmRead(int32_t fd, void *buf, uint32_t bufLen);          /* byte count */
ssize_t mmWrite(int32_t fd, const void *buf, uint32_t bufLen);   /* byte count */
int32_t mmReadFile(int32_t fd, void *buf, uint32_t bufLen);      /* byte count */
int32_t mmWriteFile(int32_t fd, const void *buf, uint32_t bufLen); /* byte count */
int32_t mmOpenFile(const char *fileName, uint32_t access, int32_t createFlag); /* always -1 */
off_t mmLseek(int32_t fd, off_t offset, int32_t whence);         /* raw lseek */
int32_t mmFtruncate(int32_t fd, off_t length);                   /* raw ftruncate */
int32_t mmDup(int32_t fd);                                       /* raw dup */
int32_t mmDup2(int32_t oldFd, int32_t newFd);
int32_t mmFsync(int32_t fd);
int32_t mmFsync2(int32_t fd);
int32_t mmFileno(FILE *stream);                                  /* descriptor */
int32_t mmIoctl(int32_t fd, int32_t request, mmIoctlArgs *args); /* raw ioctl, -1 if negative */
mmMode_t mmUmask(mmMode_t mask);                                 /* the old mask */

/* Paths and directories */
int32_t mmStatGet(const char *path, struct stat *buffer);
int32_t mmStat64Get(const char *path, mmStat64_t *buffer);
int32_t mmFStatGet(int32_t fd, struct stat *buffer);
int32_t mmGetFileSize(const char *fileName, unsigned long long *length); /* link itself */
int32_t mmIsDir(const char *path);           /* 0 directory (not a link to one), -1 not */
int32_t mmAccess2(const char *path, int32_t mode);
int32_t mmAccess(const char *path);
int32_t mmMkdir(const char *path, mmMode_t mode);
int32_t mmRmdir(const char *path);           /* whole tree; links are removed, never followed */
int32_t mmUnlink(const char *path);          /* raw */
int32_t mmChmod(const char *path, int32_t mode); /* raw */
int32_t mmChdir(const char *path);           /* raw */
int32_t mmGetCwd(char *buffer, int32_t maxLen);
int32_t mmGetRealPath(char *path, char *realPath); /* realPath holds at least PATH_MAX bytes */
int32_t mmRealPath(const char *path, char *realPath, int32_t realPathLen);
char *mmDirName(char *path);                 /* may change path in place */
char *mmBaseName(char *path);
int32_t mmScandir(const char *path, mmDirent ***entryList, mmFilter filterFunc, mmSort sort);
int32_t mmScandir2(const char *path, mmDirent ***entryList, mmFilter filterFunc, mmSort sort);
void mmScandirFree(mmDirent **entryList, int32_t count);
void mmScandirFree2(mmDirent **entryList, int32_t count);
void *mmMmap(int32_t fd, size_t size, off_t offset, int32_t *extra, int32_t prot, int32_t flags);
int32_t mmMunMap(void *data, size_t size);
int32_t mmShmOpen(const char *name, int32_t oflag, mmMode_t mode); /* always -1 */
int32_t mmShmUnlink(const char *name);                            /* always -1 */

/*
 * Two-FIFO channel. The creating side reads names[0] and writes names[1],
 * the connecting side writes names[0] and reads names[1]. waitMode 0 opens
 * without blocking, any other value blocks until the other side is there.
 * Missing FIFOs are created with mode 0660 (less the umask). On failure no
 * descriptor is left open and both entries of pipe are -1.
 */
int32_t mmCreateNamedPipe(mmPipeHandle pipe[], char *names[], int32_t waitMode);
int32_t mmOpenNamePipe(mmPipeHandle pipe[], char *names[], int32_t waitMode);
int32_t mmCloseNamedPipe(mmPipeHandle pipe[]);
int32_t mmCreatePipe(mmPipeHandle pipe[], char *names[], uint32_t pipeCount, int32_t waitMode);
int32_t mmOpenPipe(mmPipeHandle pipe[], char *names[], uint32_t pipeCount, int32_t waitMode);
int32_t mmClosePipe(mmPipeHandle pipe[], uint32_t pipeCount); /* pipeCount other than 2 is returned */

/* Command pipes and child processes. Commands and program paths are the
 * caller's fixed texts: mmPopen runs its command through the shell. */
FILE *mmPopen(const char *command, const char *type); /* type "r" or "w" */
int32_t mmPclose(FILE *stream);                     /* the command's wait status */
int32_t mmCreateProcess(const char *fileName, const mmArgvEnv *env,
                        const char *stdoutRedirectFile, pid_t *id);
/* options: 0 wait, 1 do not block, 2 also report stopped children.
 * 1 the child changed state (status: exit code or signal number),
 * 0 still running. */
int32_t mmWaitPid(pid_t pid, int32_t *status, int32_t options);

#ifdef __cplusplus
}
#endif

#endif /* MM_FILE_H */
