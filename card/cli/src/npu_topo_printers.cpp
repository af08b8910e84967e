// Every line of the topology matrix view.
#include <cstdio>

#include "npu_chip_handler_support.h"
#include "npu_info_printers.h"
#include "vcmi.h"

namespace {

// Names of the relation codes 0 to 8, as the matrix cells show them.
constexpr const char *kRelationNames[] = {"X", "SYS", "PHB", "QCCS", "PXB", "PIX", "SIO", "QCCS_SW", "NA"};
// RelationName falls back to index VCMI_TOPO_TYPE_NA, so that code has to stay the last entry. A
// name added without a code, or a code without a name, stops the build here.
static_assert(sizeof(kRelationNames) / sizeof(kRelationNames[0]) == VCMI_TOPO_TYPE_NA + 1, "codes 0 to 8");

// Codes outside 0 to 8 show as "NA", so a -1 or a 12 does not index outside the table.
const char *RelationName(int code)
{
    const int rows = static_cast<int>(sizeof(kRelationNames) / sizeof(kRelationNames[0]));
    return code >= 0 && code < rows ? kRelationNames[code] : kRelationNames[VCMI_TOPO_TYPE_NA];
}

// Both forms fill 11 columns, 6 + 5 for "Phy-ID" and 3 + 8 for "NPU". That matches the %-11s
// relation cells, so headings stand over their columns.
void DeviceLabel(int id, bool crane)
{
    if (crane) {
        std::printf("Phy-ID%-5d", id);
    } else {
        std::printf("NPU%-8d", id);
    }
}

}  // namespace

void npu_print_topo_matrix(const npu_topo_matrix *matrix, bool crane)
{
    const bool pairsFromDriver = npu_chip_is_egret_or_crane();
    // With tab stops of eight, the tab and three spaces take 11 columns, the width of the row
    // labels below.
    std::printf("\t   ");
    for (int k = 0; k < matrix->count; ++k) {
        DeviceLabel(matrix->ids[k], crane);
    }
    std::printf("%s\n", crane ? "" : "CPU Affinity");
    for (int k = 0; k < matrix->count; ++k) {
        DeviceLabel(matrix->ids[k], crane);
        for (int l = 0; l < matrix->count; ++l) {
            std::printf("%-11s", RelationName(matrix->codes[k][l]));
        }
        // The crane form drops the affinity text together with its heading above.
        std::printf("%s\n", crane ? "" : matrix->affinity[k]);
    }
    std::puts("");
    std::puts("Legend:");
    std::puts("");
    std::puts("  X    = Self");
    std::puts("  SYS  = Path traversing PCIe and NUMA nodes. Nodes are connected through SMP, such as QPI, UPI.");
    std::puts("  PHB  = Path traversing PCIe and the PCIe host bridge of a CPU.");
    if (pairsFromDriver) {
        std::puts("  PIX  = Path traversing a single PCIe switch");
        std::puts("  PXB  = Path traversing multipul PCIe switches");
    }
    std::puts("  QCCS = Connection traversing QCCS.");
    if (crane) {
        std::puts("  SIO  = Path traversing the SIO bus");
        std::puts("  QCCS_SW = Connection traversing QCCS through a switch");
    }
    std::puts("  NA   = Unknown relationship.");
}
