/*
 * Translates module names and log level names into their table entries, which the option code uses
 * to check what a user typed before anything is sent to a device. Both lookups are linear searches
 * over constant tables and compare exactly, with every name stored in upper case, so callers must
 * upper-case their text first. They treat unused rows differently: the module search ends at the
 * first row without a name, while the level search steps over such rows. Nothing here is changed
 * at run time, so the lookups need no lock and no setup call.
 */
#include "kyn_level_table.h"

#include <cstring>

// Module ids equal row numbers; an id without a module of its own keeps its
// decimal text as name. Multi-level modules keep one level per core group.
const ModuleInfo g_moduleInfo[KYN_MODULE_ROWS] = {
    {"YLOG", 0, false, 3, {-1, -1, -1, -1}, -1},
    {"IDEDD", 1, false, 3, {-1, -1, -1, -1}, -1},
    {"2", 2, false, 3, {-1, -1, -1, -1}, -1},
    {"QCCL", 3, false, 3, {-1, -1, -1, -1}, -1},
    {"FMK", 4, false, 3, {-1, -1, -1, -1}, -1},
    {"5", 5, false, 3, {-1, -1, -1, -1}, -1},
    {"PIXA", 6, false, 3, {-1, -1, -1, -1}, -1},
    {"RUNTIME", 7, false, 3, {-1, -1, -1, -1}, -1},
    {"CCE", 8, false, 3, {-1, -1, -1, -1}, -1},
    {"HDC", 9, false, 3, {-1, -1, -1, -1}, -1},
    {"DRV", 10, false, 3, {-1, -1, -1, -1}, -1},
    {"11", 11, false, 3, {-1, -1, -1, -1}, -1},
    {"12", 12, false, 3, {-1, -1, -1, -1}, -1},
    {"13", 13, false, 3, {-1, -1, -1, -1}, -1},
    {"14", 14, false, 3, {-1, -1, -1, -1}, -1},
    {"15", 15, false, 3, {-1, -1, -1, -1}, -1},
    {"16", 16, false, 3, {-1, -1, -1, -1}, -1},
    {"17", 17, false, 3, {-1, -1, -1, -1}, -1},
    {"18", 18, false, 3, {-1, -1, -1, -1}, -1},
    {"19", 19, false, 3, {-1, -1, -1, -1}, -1},
    {"20", 20, false, 3, {-1, -1, -1, -1}, -1},
    {"21", 21, false, 3, {-1, -1, -1, -1}, -1},
    {"DEVMM", 22, false, 3, {-1, -1, -1, -1}, -1},
    {"KERNEL", 23, false, 3, {-1, -1, -1, -1}, -1},
    {"LIBMEDIA", 24, false, 3, {-1, -1, -1, -1}, -1},
    {"CCECPU", 25, false, 3, {-1, -1, -1, -1}, -1},
    {"26", 26, false, 3, {-1, -1, -1, -1}, -1},
    {"ROS", 27, false, 3, {-1, -1, -1, -1}, -1},
    {"QCCP", 28, false, 3, {-1, -1, -1, -1}, -1},
    {"ROCE", 29, false, 3, {-1, -1, -1, -1}, -1},
    {"TEFUSION", 30, false, 3, {-1, -1, -1, -1}, -1},
    {"PROFILING", 31, false, 3, {-1, -1, -1, -1}, -1},
    {"DP", 32, false, 3, {-1, -1, -1, -1}, -1},
    {"APP", 33, false, 3, {-1, -1, -1, -1}, -1},
    {"TS", 34, true, -1, {3, 3, 3, 3}, -1},
    {"TSDUMP", 35, true, -1, {3, 3, 3, 3}, -1},
    {"AICPU", 36, false, 3, {-1, -1, -1, -1}, -1},
    {"LP", 37, true, -1, {3, 3, 3, 3}, -1},
    {"TDT", 38, false, 3, {-1, -1, -1, -1}, -1},
    {"FE", 39, false, 3, {-1, -1, -1, -1}, -1},
    {"MD", 40, false, 3, {-1, -1, -1, -1}, -1},
    {"MB", 41, false, 3, {-1, -1, -1, -1}, -1},
    {"ME", 42, false, 3, {-1, -1, -1, -1}, -1},
    {"IMU", 43, true, -1, {3, 3, 3, 3}, -1},
    {"IMP", 44, true, -1, {3, 3, 3, 3}, -1},
    {"GE", 45, false, 3, {-1, -1, -1, -1}, -1},
    {"46", 46, false, 3, {-1, -1, -1, -1}, -1},
    {"CAMERA", 47, false, 3, {-1, -1, -1, -1}, -1},
    {"ZENTRACL", 48, false, 3, {-1, -1, -1, -1}, -1},
    {"TEEOS", 49, false, 3, {-1, -1, -1, -1}, -1},
    {"ISP", 50, true, -1, {3, 3, 3, 3}, -1},
    {"SIS", 51, true, -1, {3, 3, 3, 3}, -1},
    {"HSM", 52, true, -1, {3, 3, 3, 3}, -1},
    {"DSS", 53, false, 3, {-1, -1, -1, -1}, -1},
    {"PROCMGR", 54, false, 3, {-1, -1, -1, -1}, -1},
    {"BBOX", 55, false, 3, {-1, -1, -1, -1}, -1},
    {"AIVECTOR", 56, false, 3, {-1, -1, -1, -1}, -1},
    {"TBE", 57, false, 3, {-1, -1, -1, -1}, -1},
    {"FV", 58, false, 3, {-1, -1, -1, -1}, -1},
    {"59", 59, false, 3, {-1, -1, -1, -1}, -1},
    {"TUNE", 60, false, 3, {-1, -1, -1, -1}, -1},
    {"HSS", 61, false, 3, {-1, -1, -1, -1}, -1},
    {"FFTS", 62, false, 3, {-1, -1, -1, -1}, -1},
    {"OP", 63, false, 3, {-1, -1, -1, -1}, -1},
    {"UDF", 64, false, 3, {-1, -1, -1, -1}, -1},
    {"KOCAID", 65, false, 3, {-1, -1, -1, -1}, -1},
    {"TSYNC", 66, false, 3, {-1, -1, -1, -1}, -1},
    {"AUDIO", 67, false, 3, {-1, -1, -1, -1}, -1},
    {"TPRT", 68, false, 3, {-1, -1, -1, -1}, -1},
    {"ZENTRACKERNEL", 69, false, 3, {-1, -1, -1, -1}, -1},
    {"ZSYS", 70, false, 3, {-1, -1, -1, -1}, -1},
    {"ZTRACE", 71, false, 3, {-1, -1, -1, -1}, -1},
    {"RTC", 72, true, -1, {3, 3, 3, 3}, -1},
    {"SYSMONITOR", 73, true, -1, {3, 3, 3, 3}, -1},
    {"AML", 74, false, 3, {-1, -1, -1, -1}, -1},
    {"ZDETECT", 75, false, 3, {-1, -1, -1, -1}, -1},
    {nullptr, -1, false, -1, {-1, -1, -1, -1}, -1},
};

// The row number equals the level id, here as in the module table. EVENT has id 16, so rows 5 to
// 15 are fillers with a null name and id -1; a level added between them must replace the filler at
// its own number, not be inserted, or EVENT would move.
const LevelInfo g_levelName[KYN_LEVEL_ROWS] = {
    {"DEBUG", 0}, {"INFO", 1}, {"WARNING", 2}, {"ERROR", 3}, {"NULL", 4},
    {nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1},
    {nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1},
    {"EVENT", 16},
};

// Returns a pointer into the constant table, valid for the whole run and not to be freed, or null
// for a null or unknown name. "FMK" gives row 4, while "fmk" gives null.
const ModuleInfo *GetModuleInfoByName(const char *name)
{
    if (name == nullptr) {
        return nullptr;
    }
    // Ends at the closing row with the null name, not at a count. That row must stay last: without
    // it the loop would run past the array, and a nameless row further up would hide all modules
    // below it.
    for (const ModuleInfo *m = g_moduleInfo; m->moduleName != nullptr; ++m) {
        if (strcmp(m->moduleName, name) == 0) {
            return m;
        }
    }
    return nullptr;
}

// Gives -1 for a null pointer or an unknown name. "WARNING" gives 2 and "EVENT" gives 16, so a
// caller that wants only ordinary levels has to check the upper bound too. The text "NULL" is a
// real level name with id 4 and has nothing to do with a null pointer.
int32_t GetLevelIdByName(const char *name)
{
    if (name == nullptr) {
        return -1;
    }
    // Visits every row instead of stopping at a null name, because EVENT stands behind the fillers
    // and would never be found otherwise.
    for (const LevelInfo &level : g_levelName) {
        // The null test has to come first, since strcmp must not be given the null name of a
        // filler row.
        if (level.levelName != nullptr && strcmp(level.levelName, name) == 0) {
            return level.levelId;
        }
    }
    return -1;
}
