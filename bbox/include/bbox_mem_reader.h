// Readers of a device's post-mortem memory regions over the driver
// library's memory read: PCIe BAR reads in 512-byte pieces, DMA reads in
// 1 MiB pieces.
#ifndef BBOX_MEM_READER_H
#define BBOX_MEM_READER_H

#include <cstdint>

#include "zentra_hal.h"

// The driver's memory types.
enum BboxMemType : uint32_t {
    // These numbers belong to the driver and differ from the BboxDumpDataFile bits of the area
    // tables: the HDR is 4 here but 2 there, so one must not be passed for the other.
    MEM_TYPE_PCIE_SRAM = 0,
    MEM_TYPE_PCIE_DDR = 1,
    MEM_TYPE_IMU_DDR = 2,
    MEM_TYPE_BBOX_DDR = 3,
    MEM_TYPE_BBOX_HDR = 4,
    MEM_TYPE_REG_SRAM = 5,
    MEM_TYPE_REG_DDR = 6,
    MEM_TYPE_TS_LOG = 7,
    MEM_TYPE_HBOOT_SRAM = 8,
    MEM_TYPE_DEBUG_OS_LOG = 9,
    MEM_TYPE_SEC_LOG = 10,
    MEM_TYPE_RUN_OS_LOG = 11,
    MEM_TYPE_RUN_EVENT_LOG = 12,
    MEM_TYPE_DEBUG_DEV_LOG = 13,
    MEM_TYPE_KDUMP_MAGIC = 14,
    MEM_TYPE_VMCORE_FILE = 15,
    MEM_TYPE_VMCORE_STAT = 16,
    // One past the last memory type, so valid types are 0 to 16 and this value names no region.
    MEM_CTRL_TYPE_MAX = 17,
};

// At this piece size an area of 0x80000 bytes takes 1024 driver reads.
constexpr uint32_t BBOX_PCIE_PIECE = 512;
// An area of 0x500000 bytes takes five pieces of this size.
constexpr uint32_t BBOX_DMA_PIECE = 0x100000;

using BboxDrvPcieRead = drvError_t (*)(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len);
using BboxDrvDmaRead = drvError_t (*)(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer);
// The shape of an area table's dump function: 0 or -1.
using BboxAreaRead = int32_t (*)(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);

// The PCIe readers take the buffer before the length, the DMA readers the size before the buffer.
// The two pointer types therefore don't convert into each other, and a reader handed to the wrong
// piecewise function fails to compile.
drvError_t BboxDrvPcieSramRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len);
drvError_t BboxDrvPcieKlogDdrRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len);
drvError_t BboxDrvPcieHdrDdrRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len);
drvError_t BboxDrvPcieCdrDdrRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len);
// Reads nothing and succeeds.
drvError_t BboxDrvPcieImuDdrRead(uint32_t phyId, uint32_t offset, uint8_t *value, uint32_t len);

drvError_t BboxDrvMemoryDump(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer);
drvError_t BboxDrvMemoryDumpCdr(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer);
drvError_t BboxDrvMemoryDumpTs(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer);
drvError_t BboxDrvMemoryDumpRunOsLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer);
drvError_t BboxDrvMemoryDumpDebugOsLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer);
drvError_t BboxDrvMemoryDumpDebugDevLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer);
drvError_t BboxDrvMemoryDumpRunEventLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer);
drvError_t BboxDrvMemoryDumpSecLog(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer);

// Every device is its own master.
drvError_t BboxDrvGetMasterDevId(uint32_t phyId, uint32_t *masterId);

// The region is fixed by the choice of readFunc, which gets no memory type. A result of 0 doesn't
// prove that bytes arrived: BboxDrvPcieImuDdrRead succeeds without reading, so with it the buffer
// keeps what it held before.
int32_t BboxPcieDumpData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer, BboxDrvPcieRead readFunc);
int32_t BboxDmaDumpData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buffer, BboxDrvDmaRead readFunc);

// From here on the signatures match BboxDataDumpPtr, so a DumpDataConfig row can point straight at
// these functions. That pointer carries no memory type or context, which is why each area has a
// function of its own.
int32_t BboxPcieDumpSramData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxPcieDumpHdrData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxPcieDumpCdrData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxPcieDumpKlogData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxPcieDumpImuData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxPcieDumpUefiData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
// The DMA area functions keep the same signature as the PCIe ones, so a table row can change its
// transport by naming another function.
int32_t BboxDmaDumpBboxData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxDmaDumpCdrData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxDmaDumpTsLogData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxDmaDumpRunDevOsLogData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxDmaDumpDebugDevOsLogData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxDmaDumpDebugDevLogData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxDmaDumpRunEventLogData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
int32_t BboxDmaDumpSecLogData(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);

#endif
