// The agent's process-wide state. The scenario plug-in receives a pointer
// to it and reads the client section directly, so both are built from this
// one declaration; the field order is part of that contract.
#ifndef KEYAGENT_KA_STATE_H
#define KEYAGENT_KA_STATE_H

#include <pthread.h>
#include <signal.h>
#include <stdint.h>

#include "keyagent/ka_tlv.h"
#include "keyagent/ka_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

#define KA_PATH_BUF 4096

typedef struct {
    char mainPath[KA_PATH_BUF];
    char backupPath[KA_PATH_BUF];
    uint32_t capacity;
    uint16_t statFlag;
    uint16_t recordsNum;
    TlvBaseList *records;
    unsigned char *recordsData;
    uint32_t dataSize;
    uint32_t pskHashCount;
    uint32_t mkPskHashCount;
} KeyagentDb;

typedef struct {
    int32_t checkCertPeriod;   // days, 1..180
    int32_t lastTimeForAlarm;  // days, 7..180, not below checkCertPeriod
    char tlsCertPath[KA_PATH_BUF];
    char tlsBackupCertPath[KA_PATH_BUF];
} CertDirConf;

typedef struct {
    char ip[16];
    char port[10];
    char tlsVersion[16];
    char sslCipherSuites[1025];
    char caPath[KA_PATH_BUF];
    uint8_t tlsConnection;  // [SERVER_FOR_CFS] only
    CertDirConf certDir;
} TlsSectionConf;

typedef struct ThreadStatus ThreadStatus;

typedef struct {
    char *certPath;
    char *crlPath;
    int32_t checkPeriod;
    uint32_t alarmDays;
    char *name;
} CertMonitorParam;

// A peer connection: plain socket or TLS.
typedef struct {
    int *fd;
    uint8_t useTls;
    SSL *ssl;
    SSL_CTX *ctx;
} PeerConn;

typedef struct {
    unsigned char *data;
    uint32_t capacity;
    uint32_t len;
} MsgBuf;

struct KeyagentState;
typedef uint32_t (*ProcCfsMsgFn)(struct KeyagentState *state, PeerConn *conn);
typedef uint32_t (*ProcRegisterMsgFn)(struct KeyagentState *state, void *conn, MsgBuf *request, MsgBuf *response);

typedef struct KeyagentState {
    char confPath[KA_PATH_BUF];
    char ksfPath[KA_PATH_BUF];
    char backupKsfPath[KA_PATH_BUF];
    int32_t acceptCfsFrequency;
    uint64_t maxMem;
    int32_t warnFdNums;
    int32_t maxFdNums;
    KeyagentDb db;
    char position[16];
    char quillMainPath[KA_PATH_BUF];
    char quillBackupPath[KA_PATH_BUF];
    int32_t tcpKeepIdle;
    int32_t tcpKeepIntvl;
    int32_t tcpKeepCnt;
    int32_t tcpUserTimeOut;
    char operatingMode[16];
    TlsSectionConf clientSection;
    TlsSectionConf cfsSection;
    char sslTaCipherSuites[1024];
    uint32_t teeScenario;
    int *cfsListenFd;
    int *cfsConnFd;
    int *vaultListenFd;
    int *vaultConnFd;
    SSL *handoffSsl;
    SSL_CTX *handoffCtx;
    SSL *vaultClientSsl;
    SSL_CTX *vaultClientCtx;
    ThreadStatus *threadList;
    uint32_t exitFlag;  // set by the SIGTERM handler on whichever thread takes it, read by the main loop: atomic access only
    void *pluginHandle;
    ProcRegisterMsgFn procRegisterMsg;
    ProcCfsMsgFn procCfsMsg;
    uint32_t memExceeded;  // set by the memory monitor, read by the main loop: atomic access only
    pthread_t threadMonitorTid;
    CertMonitorParam clientCertMon;
    CertMonitorParam cfsCertMon;
} KeyagentState;

KeyagentState *GetKeyagentState(void);

#ifdef __cplusplus
}
#endif

#endif
