/* The peer tracepoint of the ring-buffer benchmark: one event carrying the
 * same 112 text bytes as a default trace message. */
#undef LTTNG_UST_TRACEPOINT_PROVIDER
#define LTTNG_UST_TRACEPOINT_PROVIDER ztrace_bench
#undef LTTNG_UST_TRACEPOINT_INCLUDE
#define LTTNG_UST_TRACEPOINT_INCLUDE "ztrace_rb_bench_tp.h"

#if !defined(ZTRACE_RB_BENCH_TP_H) || defined(LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ)
#define ZTRACE_RB_BENCH_TP_H

#include <lttng/tracepoint.h>

LTTNG_UST_TRACEPOINT_EVENT(ztrace_bench, message,
    LTTNG_UST_TP_ARGS(const char *, text),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_array_text(char, text, text, 112)))

#endif

#include <lttng/tracepoint-event.h>
