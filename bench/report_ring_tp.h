/* The report-ring benchmark's peer: one LTTng-UST tracepoint carrying the
 * same 88 bytes a report record holds. */
#undef LTTNG_UST_TRACEPOINT_PROVIDER
#define LTTNG_UST_TRACEPOINT_PROVIDER zentra_report_ring_peer

#undef LTTNG_UST_TRACEPOINT_INCLUDE
#define LTTNG_UST_TRACEPOINT_INCLUDE "report_ring_tp.h"

#if !defined(REPORT_RING_TP_H) || defined(LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ)
#define REPORT_RING_TP_H

#include <lttng/tracepoint.h>

LTTNG_UST_TRACEPOINT_EVENT(zentra_report_ring_peer, record,
    LTTNG_UST_TP_ARGS(const unsigned char *, bytes),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_array(unsigned char, bytes, bytes, 88)))

#endif

#include <lttng/tracepoint-event.h>
