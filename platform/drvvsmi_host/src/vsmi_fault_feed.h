// Fault events of the simulated driver: subscribers registered by
// vsmi_subscribe_fault_event are called on the library's own thread for
// every line of the machine's event feed.
#ifndef VSMI_FAULT_FEED_H
#define VSMI_FAULT_FEED_H

#include "drvvsmi_host.h"

namespace vsim {

// logicId -1: every chip. Starts the delivery thread on first use.
void AddFaultSubscriber(int logicId, vsmi_fault_event_callback callback);

}  // namespace vsim

#endif
