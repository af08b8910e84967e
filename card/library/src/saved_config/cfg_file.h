// What the two saved configuration files share: the lock, opening with
// repair, reading in line pieces and the rewrite that never leaves a
// half-written file.
#ifndef VCMI_CFG_FILE_H
#define VCMI_CFG_FILE_H

#include <cstdio>
#include <string>
#include <vector>

struct CfgFileKind {
    const char *path;         // host path
    const char *defaultText;  // written whenever the file is missing
    const char *lockFile;     // the library's lock file (host path)
    const char *lockFunc;     // names the lock in its messages
    const char *defaultMsg;   // audit line after the default content was written
    size_t piece;             // longest line piece read, terminator included
    bool inPlaceInContainer;  // the file may be a mount of its own there
};

extern const CfgFileKind kVnpuCfg;
extern const CfgFileKind kSyslogCfg;

// The lock file's fcntl write lock: 100 tries per cycle, 1 ms between
// cycles. 0 and the descriptor; -8014 when the file does not open, -8005
// when the lock was not obtained.
int CfgLock(const char *lockFunc, const char *hostLockPath, int cycles, int *fd);
void CfgUnlock(int fd);

// The lock folder `name` of /run, made 0700 when missing and reached by
// descriptor: a link, FIFO or file in its place is refused (-8014, logged)
// and left as it is.
int CfgMakeLockDir(const char *name);

// Holds a lock for a scope.
class CfgLockGuard {
public:
    CfgLockGuard(const CfgFileKind &file, const char *hostLockPath = nullptr);
    ~CfgLockGuard();
    CfgLockGuard(const CfgLockGuard &) = delete;
    CfgLockGuard &operator=(const CfgLockGuard &) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Path of the file in its canonical folder (the file may be missing); -8001
// when the folder does not resolve, -8014 (logged) when a link or anything
// but a regular file stands in the file's place.
int CfgRealPath(const CfgFileKind &file, std::string *real);

// fopen for reading that never follows a link and never waits: only a
// regular file opens.
FILE *CfgOpenForReading(const std::string &path);

int CfgOpen(const CfgFileKind &file, FILE **stream);

// The file's lines as pieces of at most file.piece - 1 characters (a
// longer line comes as several pieces). Also the file's size.
struct CfgContent {
    std::vector<std::string> lines;
    size_t size = 0;
};
int CfgRead(const CfgFileKind &file, FILE *stream, CfgContent *content);

// The room a rewrite may use: the file's size plus a margin, 1 to 4194303
// bytes with the terminator (-8014 otherwise). A new content that does not
// fit is -8004.
int CfgCheckRoom(const CfgContent &old, size_t margin, const std::string &text);

int CfgRewrite(const CfgFileKind &file, const std::string &text);

// Reads an "<key>enable|disable" switch line under the file's lock: *flag is
// 1 when the line starts with enableLine, 0 otherwise; no such line is a
// failure.
int CfgReadSwitch(const CfgFileKind &file, int (*load)(CfgContent *), const char *key,
                  const char *enableLine, unsigned int *flag);

#endif
