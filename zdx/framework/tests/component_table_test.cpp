/*
 * Pins the component table and the memory helpers. The table is compared row by row with a copy
 * written out here, and both lookups are run on each row, so a changed order, a missing row or a
 * mapping that works in one direction only fails. Values without a row must give the "none" value
 * of the other enum.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "zdx_component.h"
#include "zdx_types.h"

namespace {

struct Row {
    ComponentType comp;
    cmd_class req;
};

TEST(ComponentTable, EveryRowMapsBothWays)
{
    const Row rows[] = {
        {COMPONENT_GETD_FILE, IDE_FILE_GETD_REQ},     {COMPONENT_LOG_BACKHAUL, IDE_LOG_BACKHAUL_REQ},
        {COMPONENT_LOG_LEVEL, IDE_LOG_LEVEL_REQ},     {COMPONENT_DUMP, IDE_DUMP_REQ},
        {COMPONENT_TRACE, IDE_TRACE_REQ},             {COMPONENT_KYNPUREPORT, IDE_KYN_REQ},
        {COMPONENT_HBM_DETECT, IDE_HBM_REQ},          {COMPONENT_SYS_GET, IDE_SYS_GET_REQ},
        {COMPONENT_SYS_REPORT, IDE_SYS_REPORT_REQ},   {COMPONENT_FILE_REPORT, IDE_FILE_REPORT_REQ},
        {COMPONENT_CPU_DETECT, IDE_CPU_DETECT_REQ},
    };
    // An assert, not an expect, because the loop indexes the table by the size of rows.
    ASSERT_EQ(std::size(g_componentsInfo), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(g_componentsInfo[i].componentType, rows[i].comp) << i;
        EXPECT_EQ(Zdx::GetReqTypeByComponentType(rows[i].comp), rows[i].req) << i;
        EXPECT_EQ(Zdx::GetComponentTypeByReqType(rows[i].req), rows[i].comp) << i;
    }
    EXPECT_STREQ(g_componentsInfo[9].key, "file_report");
    EXPECT_STREQ(g_componentsInfo[9].name, "FileReport");
}

TEST(ComponentTable, UnservedTypesMapToNone)
{
    EXPECT_EQ(Zdx::GetComponentTypeByReqType(IDE_PROFILING_REQ), NR_COMPONENTS);
    EXPECT_EQ(Zdx::GetComponentTypeByReqType(NR_IDE_CMD_CLASS), NR_COMPONENTS);
    // This 9 is an enum value, not a position: row 9 of the table is file_report, yet value 9 has
    // no row.
    EXPECT_EQ(Zdx::GetReqTypeByComponentType(static_cast<ComponentType>(9)), NR_IDE_CMD_CLASS);
    EXPECT_EQ(Zdx::GetReqTypeByComponentType(NR_COMPONENTS), NR_IDE_CMD_CLASS);
}

TEST(MemoryHelpers, ZeroedBlocksAndCopies)
{
    EXPECT_EQ(Zdx::IdeXmalloc(0), nullptr);
    auto *p = static_cast<unsigned char *>(Zdx::IdeXmalloc(10));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(p[i], 0);
        // Non-zero values, so that copied bytes differ from zeroed ones below.
        p[i] = static_cast<unsigned char>(i + 1);
    }
    // A new size of 0 gives null and leaves the old block usable, as the next calls rely on.
    EXPECT_EQ(Zdx::IdeXrmalloc(p, 10, 0), nullptr);
    // Shrinking from 10 to 4 copies only the first 4 bytes.
    auto *q = static_cast<unsigned char *>(Zdx::IdeXrmalloc(p, 10, 4));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(p, q, 4), 0);
    auto *r = static_cast<unsigned char *>(Zdx::IdeXrmalloc(p, 10, 16));  // grows, the rest zero
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(p, r, 10), 0);
    EXPECT_EQ(r[15], 0);
    Zdx::IdeXfree(r);
    Zdx::IdeXfree(q);
    Zdx::IdeXfree(p);  // the old block stayed allocated
    Zdx::IdeXfree(nullptr);
}

}  // namespace
