/*
 * Ties each component type to the command class its messages carry, in one constant table with two
 * lookups that scan it in opposite directions. The first matching row wins, so both values must be
 * unique for the lookups to undo each other.
 */
#include "zdx_component.h"

// The array size is fixed elsewhere: an extra row does not compile, but a missing one would leave
// a zeroed row that the lookups also scan.
const Zdx::ZdxComponentMap g_componentsInfo[Zdx::COMPONENT_TABLE_SIZE] = {
    {COMPONENT_GETD_FILE, IDE_FILE_GETD_REQ, "file_getd", "TransferFile"},
    {COMPONENT_LOG_BACKHAUL, IDE_LOG_BACKHAUL_REQ, "log_backhaul", "BackhaulLog"},
    {COMPONENT_LOG_LEVEL, IDE_LOG_LEVEL_REQ, "log_level", "OperateLevel"},
    {COMPONENT_DUMP, IDE_DUMP_REQ, "dump", "DataDump"},
    {COMPONENT_TRACE, IDE_TRACE_REQ, "trace", "Trace"},
    {COMPONENT_KYNPUREPORT, IDE_KYN_REQ, "kynpureport", "Kynpureport"},
    {COMPONENT_HBM_DETECT, IDE_HBM_REQ, "hbm_detect", "HbmDetect"},
    {COMPONENT_SYS_GET, IDE_SYS_GET_REQ, "sys_get", "SysGet"},
    {COMPONENT_SYS_REPORT, IDE_SYS_REPORT_REQ, "sys_report", "SysReport"},
    {COMPONENT_FILE_REPORT, IDE_FILE_REPORT_REQ, "file_report", "FileReport"},
    {COMPONENT_CPU_DETECT, IDE_CPU_DETECT_REQ, "cpu_detect", "CpuDetect"},
};

namespace Zdx {

// Callers must test for NR_IDE_CMD_CLASS, the result for a type without a row.
cmd_class GetReqTypeByComponentType(ComponentType type)
{
    for (const auto &row : g_componentsInfo) {
        if (row.componentType == type) {
            return row.reqType;
        }
    }
    return NR_IDE_CMD_CLASS;
}

ComponentType GetComponentTypeByReqType(cmd_class reqType)
{
    for (const auto &row : g_componentsInfo) {
        if (row.reqType == reqType) {
            return row.componentType;
        }
    }
    return NR_COMPONENTS;
}

}  // namespace Zdx
