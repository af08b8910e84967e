// The device's log modules and level names, against which log-level texts
// are checked before they are sent.
#ifndef LOGREPORT_KYN_LEVEL_TABLE_H
#define LOGREPORT_KYN_LEVEL_TABLE_H

#include <cstddef>
#include <cstdint>

struct ModuleInfo {
    const char *moduleName;
    int32_t moduleId;
    bool multiFlag;
    int8_t moduleLevel;
    int8_t moduleLevels[4];
    int32_t groupId;
};

struct LevelInfo {
    const char *levelName;
    int32_t levelId;
};

// 76 modules and the end row (no name, id -1).
constexpr size_t KYN_MODULE_ROWS = 77;
constexpr size_t KYN_LEVEL_ROWS = 17;
// Level ids a log-level text may name: DEBUG 0 .. NULL 4.
constexpr int32_t KYN_LEVEL_ID_MAX = 4;

extern const ModuleInfo g_moduleInfo[KYN_MODULE_ROWS];
extern const LevelInfo g_levelName[KYN_LEVEL_ROWS];

// Exact, case-sensitive lookups; null or -1 when absent.
const ModuleInfo *GetModuleInfoByName(const char *name);
int32_t GetLevelIdByName(const char *name);

#endif
