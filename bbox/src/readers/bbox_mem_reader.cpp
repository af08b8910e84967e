/*
 * Copies areas of device memory into caller buffers, in pieces, over two paths. An area function
 * made by a macro at the end hands its adapter to BboxPcieDumpData or BboxDmaDumpData, which
 * checks the arguments, splits the range and calls the adapter once per piece; the adapter picks
 * the memory type and passes the request to drvMemRead. The first failing piece ends the dump.
 * Driver codes stay inside the adapters' results, while the dump functions return only 0 or -1. No
 * state is kept between calls.
 */
#include "bbox_mem_reader.h"

#include "bbox_log.h"
#include "zentra_hal.h"

namespace {

// The one place that calls drvMemRead. The driver's result goes back unchanged, and length is not
// checked or split here; the dump loops do that.
drvError_t Read(uint32_t phyId, BboxMemType type, uint32_t offset, uint8_t *buffer, uint32_t length)
{
    return drvMemRead(phyId, type, offset, buffer, length);
}

}  // namespace

drvError_t BboxDrvPcieSramRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len)
{
    return Read(phyId, MEM_TYPE_PCIE_SRAM, offset, value, len);
}

drvError_t BboxDrvPcieKlogDdrRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len)
{
    return Read(phyId, MEM_TYPE_PCIE_DDR, offset, value, len);
}

drvError_t BboxDrvPcieHdrDdrRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len)
{
    return Read(phyId, MEM_TYPE_BBOX_HDR, offset, value, len);
}

drvError_t BboxDrvPcieCdrDdrRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len)
{
    return Read(phyId, MEM_TYPE_REG_SRAM, offset, value, len);
}

drvError_t BboxDrvPcieImuDdrRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len)
{
    (void)phyId;
    (void)offset;
    (void)value;
    (void)len;
    return DRV_ERROR_NONE;
}

// From here the adapters take size before buffer, the reverse of the PCIe ones above. The order
// matches BboxDrvDmaRead, so an adapter of one group cannot be passed to the other group's dump
// function.
drvError_t BboxDrvMemoryDump(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer)
{
    return Read(phyId, MEM_TYPE_BBOX_DDR, offset, buffer, size);
}

drvError_t BboxDrvMemoryDumpCdr(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer)
{
    return Read(phyId, MEM_TYPE_REG_DDR, offset, buffer, size);
}

drvError_t BboxDrvMemoryDumpTs(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer)
{
    return Read(phyId, MEM_TYPE_TS_LOG, offset, buffer, size);
}

drvError_t BboxDrvMemoryDumpRunOsLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer)
{
    return Read(phyId, MEM_TYPE_RUN_OS_LOG, offset, buffer, size);
}

drvError_t BboxDrvMemoryDumpDebugOsLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer)
{
    return Read(phyId, MEM_TYPE_DEBUG_OS_LOG, offset, buffer, size);
}

drvError_t BboxDrvMemoryDumpDebugDevLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer)
{
    return Read(phyId, MEM_TYPE_DEBUG_DEV_LOG, offset, buffer, size);
}

drvError_t BboxDrvMemoryDumpRunEventLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer)
{
    return Read(phyId, MEM_TYPE_RUN_EVENT_LOG, offset, buffer, size);
}

drvError_t BboxDrvMemoryDumpSecLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer)
{
    return Read(phyId, MEM_TYPE_SEC_LOG, offset, buffer, size);
}

// A device is reported as its own master. A null masterId is accepted and the call still succeeds.
drvError_t BboxDrvGetMasterDevId(uint32_t phyId, uint32_t *masterId)
{
    if (masterId != nullptr) {
        *masterId = phyId;
    }
    return DRV_ERROR_NONE;
}

// Fills buffer, which must have room for size bytes, from consecutive device offsets. Any nonzero
// size works, as the last piece may be short. After a failure the pieces already read remain in
// buffer.
int32_t BboxPcieDumpData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer, BboxDrvPcieRead readFunc)
{
    BBOX_CHK_NULL_PTR(buffer, return -1);
    BBOX_CHK_NULL_PTR(readFunc, return -1);
    if (size == 0) {
        BBOX_ERR("Invalid parameter [size](%u).", size);
        return -1;
    }
    // Rounds up by testing the remainder instead of adding to size first, which could overflow for
    // sizes near the 32-bit limit. Two full pieces plus 5 bytes give 3.
    uint32_t pieces = size / BBOX_PCIE_PIECE + (size % BBOX_PCIE_PIECE != 0 ? 1 : 0);
    for (uint32_t i = 0; i < pieces; ++i) {
        uint32_t at = i * BBOX_PCIE_PIECE;
        // Only the last piece can be short, and only if there is a remainder. Without the second
        // test, an exact multiple would end with a read of length 0.
        uint32_t length = (i + 1 == pieces && size % BBOX_PCIE_PIECE != 0) ? size % BBOX_PCIE_PIECE : BBOX_PCIE_PIECE;
        drvError_t ret = readFunc(phyId, offset + at, buffer + at, length);
        if (ret != DRV_ERROR_NONE) {
            // The log shows the start and size of the whole request, not the piece that failed.
            BBOX_ERR("Get pcie bar data failed with %u. device[%u], offset[0x%x], size[0x%x]",
                     static_cast<uint32_t>(ret), phyId, offset, size);
            return -1;
        }
    }
    return 0;
}

// Reads in full pieces only, unlike the PCIe path. Buffer must hold at least the whole pieces in
// size.
int32_t BboxDmaDumpData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer, BboxDrvDmaRead readFunc)
{
    BBOX_CHK_NULL_PTR(buffer, return -1);
    BBOX_CHK_NULL_PTR(readFunc, return -1);
    // Also covers a size of 0, since not even one full piece would fit.
    if (size < BBOX_DMA_PIECE) {
        BBOX_ERR("Invalid parameter [size](%u).", size);
        return -1;
    }
    // Rounds down to full pieces. A size of two and a half pieces leads to two reads and then -1,
    // with those two pieces in buffer.
    uint32_t whole = size - size % BBOX_DMA_PIECE;
    // The offset lands exactly on whole, which never exceeds size, so the counter cannot wrap.
    for (uint32_t at = 0; at < whole; at += BBOX_DMA_PIECE) {
        drvError_t ret = readFunc(phyId, offset + at, BBOX_DMA_PIECE, buffer + at);
        if (ret != DRV_ERROR_NONE) {
            BBOX_ERR("dump ddr data failed(%u)", static_cast<uint32_t>(ret));
            return -1;
        }
    }
    // Areas are whole MiB; the tail of any other size is never read.
    return whole == size ? 0 : -1;
}

// Defines a complete function with the adapter fixed, so the area functions of both macros share
// one signature and their callers need not know which path is used.
#define BBOX_PCIE_AREA(name, adapter)                                              \
    int32_t name(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf)     \
    {                                                                              \
        return BboxPcieDumpData(phyId, offset, size, buf, adapter);                \
    }
#define BBOX_DMA_AREA(name, adapter)                                               \
    int32_t name(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf)     \
    {                                                                              \
        return BboxDmaDumpData(phyId, offset, size, buf, adapter);                 \
    }

// These lines expand to function definitions, hence no semicolons. The adapter must fit the
// macro's path: BboxDrvPcieRead order for the first group, BboxDrvDmaRead order for the second.
BBOX_PCIE_AREA(BboxPcieDumpSramData, BboxDrvPcieSramRead)
BBOX_PCIE_AREA(BboxPcieDumpHdrData, BboxDrvPcieHdrDdrRead)
BBOX_PCIE_AREA(BboxPcieDumpCdrData, BboxDrvPcieCdrDdrRead)
BBOX_PCIE_AREA(BboxPcieDumpKlogData, BboxDrvPcieKlogDdrRead)
BBOX_PCIE_AREA(BboxPcieDumpImuData, BboxDrvPcieImuDdrRead)
BBOX_PCIE_AREA(BboxPcieDumpUefiData, BboxDrvPcieImuDdrRead)
BBOX_DMA_AREA(BboxDmaDumpBboxData, BboxDrvMemoryDump)
BBOX_DMA_AREA(BboxDmaDumpCdrData, BboxDrvMemoryDumpCdr)
BBOX_DMA_AREA(BboxDmaDumpTsLogData, BboxDrvMemoryDumpTs)
BBOX_DMA_AREA(BboxDmaDumpRunDevOsLogData, BboxDrvMemoryDumpRunOsLog)
BBOX_DMA_AREA(BboxDmaDumpDebugDevOsLogData, BboxDrvMemoryDumpDebugOsLog)
BBOX_DMA_AREA(BboxDmaDumpDebugDevLogData, BboxDrvMemoryDumpDebugDevLog)
BBOX_DMA_AREA(BboxDmaDumpRunEventLogData, BboxDrvMemoryDumpRunEventLog)
BBOX_DMA_AREA(BboxDmaDumpSecLogData, BboxDrvMemoryDumpSecLog)
