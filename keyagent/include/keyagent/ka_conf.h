// The agent's INI configuration: the default table, the in-memory reader,
// the integrity value FileCheckData and the checks of the daemon and of the
// certificate commands.
#ifndef KEYAGENT_KA_CONF_H
#define KEYAGENT_KA_CONF_H

#include <stdbool.h>
#include <stdint.h>

#include "keyagent/ka_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KA_CONF_ROWS 42
#define KA_CONF_USED_ROWS 40
#define KA_CONF_FIELD 256
#define KA_CONF_MAX_SIZE 1048576U
// The largest settings whose arithmetic cannot overflow: MaxMem (MiB) is
// turned into kB in 64 bits, TcpUserTimeOut (s) into milliseconds in an
// int. The editor and the daemon both refuse anything larger.
#define KA_MAX_MAX_MEM_MB (UINT64_MAX / 1024U)
#define KA_MAX_TCP_USER_TIMEOUT (INT32_MAX / 1000)

typedef struct {
    char section[KA_CONF_FIELD];  // with its brackets
    char key[KA_CONF_FIELD];
    char value[KA_CONF_FIELD];
} ConfDefaultRow;

extern const ConfDefaultRow g_defaultConf[KA_CONF_ROWS];

int GetFileData(const char *path, char **data, uint32_t *len);
int FindLocalForNameOfSection(char **cursor, const char *section, const char *key);
uint32_t GetLineLen(const char *text);
int GetValueFromFileData(const char *data, const char *section, const char *key, char *out, uint32_t size);
int GetIntegerValueFromFileData(const char *data, const char *section, const char *key, int32_t *out);
int GetConfFromFileData(const char *data, uint32_t dataLen, char **covered, uint32_t *coveredLen);
int VerifyFileContent(const char *path, const char *data, uint32_t len, uint32_t mode);
int ParseKeyagentConfig(const char *confPath, KeyagentState *config);
int LoadCertOperationConf(const char *confPath, KeyagentState *config, int which);
bool CheckTlsCertPaths(const CertDirConf *certDir);
bool CheckAvailableIpAddr(const char *text);
bool CheckCfsAvailableIpAddr(const char *text);
bool CheckReceiveFrequency(int32_t value, int32_t max);

#ifdef __cplusplus
}
#endif

#endif
