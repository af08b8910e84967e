// The continuous export: per device OS a long link to the device log daemon
// (log packets into rotating files) and one to the device file reporter
// (files aged by count), fault-event snapshots of system information, and a
// black-box dump of a device whose heartbeat is lost. SIGTERM or SIGINT ends
// every link thread after the packet or file in hand.
#ifndef LOGREPORT_KYN_REPORT_PERMANENT_H
#define LOGREPORT_KYN_REPORT_PERMANENT_H

#include <cstdint>

#include "kyn_args.h"
#include "kyn_report.h"
#include "zdx_api.h"
#include "zentra_hal_hdc.h"

struct vsmi_event;

int32_t KynReportPermanent(uint32_t devId, const FileAgeingParam *param);
int32_t KynReportSubscribeFaultEvent();
// Called on the management library's thread, one event at a time.
void KynReportFaultEventHandle(struct vsmi_event *event);
int32_t KynReportCreateThread(uint32_t devId);
int32_t KynReportCreateThreadSingle(uint32_t devId, ThreadInfo *threadInfo, ThreadArgInfo *threadArgInfo,
                                    KynThreadFunc func);
void KynReportPermanentStop();

void *KynReportRecvYlogd(void *arg);
void *KynReportRecvLogDaemon(void *arg);

int32_t KynReportCreateLongLink(uint32_t devId, uint32_t timeout, ZdxCommHandle *handle, drvHdcServiceType serverType,
                                ComponentType compType);
int32_t KynReportServerLongLink(uint32_t devId, uint32_t timeout, ZdxCommHandle *handle, drvHdcServiceType serverType,
                                ComponentType compType);
void KynReportReleaseHandle(ZdxCommHandle *handle);
void KynReportSaveYlog(uint32_t devId, uint32_t timeout, ZdxCommHandle *handle, ThreadArgInfo *arg);
int32_t KynReportConnectToLogDaemon(ZdxCommHandle *handle, uint32_t timeout, int32_t devMasterId, uint32_t logicId);
bool KynReportCheckDeviceAlive(uint32_t logicId);
void KynReportBboxHBL(uint32_t logicId, const ThreadArgInfo *arg);

#endif
