/* A device process that traces through the public header only:
 *   ztrace_client_prog save <saveMode> <deviceId> <hostPid>
 *   ztrace_client_prog exit <deviceId> <hostPid>
 *   ztrace_client_prog idle
 * It prints nothing; what it saves goes to the trace socket. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ztrace.h"

/* Runs one of two tracing scenarios, or nothing at all, as chosen by the first argument, and
   reports its own outcome only through the exit status. Save and ExitSaves both set the
   process-wide attributes first, then create handles and submit records through them. Each kind of
   failure has its own status: 2 for the command line, 3 for the attributes, 4 for a handle, and 5
   to 7 for later steps of Save. */
static void SetGlobal(int mode, int dev, int hostPid)
{
    TraceGlobalAttr g;
    memset(&g, 0, sizeof g);
    g.saveMode = (uint8_t)mode;
    g.deviceId = (uint8_t)dev;
    g.pid = (uint32_t)hostPid;
    if (ZtraceSetGlobalAttr(&g) != 0) {
        exit(3);
    }
}

static TraHandle Must(TraHandle h)
{
    /* Only a positive handle is usable, so both 0 and -1 end the process here with status 4. */
    if (h <= 0) {
        exit(4);
    }
    return h;
}

static int Save(int mode, int dev, int hostPid)
{
    SetGlobal(mode, dev, hostPid);
    TraHandle text = Must(ZtraceCreate(TRACER_TYPE_SCHEDULE, "text_obj"));
    /* The two texts differ only in the trailing newline, which shows how a record without one is
       stored next to a record with one. */
    ZtraceSubmit(text, "abc", 3);
    ZtraceSubmit(text, "abc\n", 4);

    TraceStructEntry *first = ZtraceStructEntryCreate("pair");
    /* Two items of 4 bytes at most describe the 8 bytes of the pair array submitted below. */
    ZtraceStructItemSet(first, "left", 3, 0, 4);
    ZtraceStructItemSet(first, "right", 3, 0, 4);
    TraceStructEntry *fourth = ZtraceStructEntryCreate("single");
    ZtraceStructItemSet(fourth, "value", 7, 0, 8);
    TraceAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.msgNum = 16;
    ZtraceStructSetAttr(first, 0, &attr);
    /* Types 0 and 3 leave a gap on purpose. The numbers must match those passed to
       ZtraceSubmitByType, and both must be in attr before the object is created from it. */
    ZtraceStructSetAttr(fourth, 3, &attr);
    TraHandle bin = Must(ZtraceCreateWithAttr(TRACER_TYPE_SCHEDULE, "bin_obj", &attr));
    /* The entries are released once the object exists; the later submissions name their layout by
       number alone. */
    ZtraceStructEntryDestroy(first);
    ZtraceStructEntryDestroy(fourth);
    uint32_t pair[2] = {1, 2};
    uint64_t single = 3;
    ZtraceSubmitByType(bin, 0, pair, sizeof pair);
    ZtraceSubmitByType(bin, 3, &single, sizeof single);

    TraHandle evObj = Must(ZtraceCreate(TRACER_TYPE_SCHEDULE, "event_obj"));
    ZtraceSubmit(evObj, "event", 5);
    TraEventHandle ev = ZtraceEventCreate("limited");
    TraceEventAttr ea;
    memset(&ea, 0, sizeof ea);
    ea.limitedNum = 2;
    if (ev < 0 || ZtraceEventSetAttr(ev, &ea) != 0 || ZtraceEventBindTrace(ev, evObj) != 0) {
        return 5;
    }
    if (ZtraceSave(TRACER_TYPE_SCHEDULE, true) != 0) {
        return 6;
    }
    /* The limit is 2, so the third report is over it, yet it must still return 0. */
    for (int i = 0; i < 3; i++) {
        if (ZtraceEventReport(ev) != 0) {
            return 7;
        }
    }
    return 0;
}

static int ExitSaves(int dev, int hostPid)
{
    SetGlobal(1, dev, hostPid);
    TraceAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.exitSave = true;
    TraHandle a = Must(ZtraceCreateWithAttr(TRACER_TYPE_SCHEDULE, "keep", &attr));
    ZtraceSubmit(a, "first", 5);
    ZtraceDestroy(a);
    /* Reusing the name of an object already destroyed with exitSave gives the exit list two logs
       called "keep". */
    TraHandle b = Must(ZtraceCreateWithAttr(TRACER_TYPE_SCHEDULE, "keep", &attr));
    ZtraceSubmit(b, "second", 6);
    ZtraceDestroy(b);
    TraHandle c = Must(ZtraceCreateWithAttr(TRACER_TYPE_SCHEDULE, "other", &attr));
    ZtraceSubmit(c, "third", 5);
    return 0;
}

static void Usage(FILE *to)
{
    fprintf(to,
            "usage: ztrace_client_prog save SAVE-MODE DEVICE-ID HOST-PID\n"
            "       ztrace_client_prog exit DEVICE-ID HOST-PID\n"
            "       ztrace_client_prog idle\n"
            "A device process that traces through the public header; what it saves goes to\n"
            "the trace socket.\n");
}

/* Numbers of the command line: digits (and a leading minus) only, within an int. */
static int ParseInts(char **text, int n, int *out)
{
    for (int i = 0; i < n; i++) {
        /* strtol alone would take a blank or a plus before the digits. */
        const char *digits = text[i][0] == '-' ? text[i] + 1 : text[i];
        char *end = NULL;
        errno = 0;
        long v = strtol(text[i], &end, 10);
        /* The digit test also refuses an empty text and a lone minus. The int range is checked
           apart from errno because long can be wider than int. */
        if (*digits < '0' || *digits > '9' || errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) {
            return 0;
        }
        out[i] = (int)v;
    }
    return 1;
}

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    int n[3];
    /* argc is tested first, so ParseInts reads only arguments that exist. A malformed number falls
       through to the usage text and status 2. */
    if (argc == 5 && strcmp(argv[1], "save") == 0 && ParseInts(argv + 2, 3, n)) {
        return Save(n[0], n[1], n[2]);
    }
    if (argc == 4 && strcmp(argv[1], "exit") == 0 && ParseInts(argv + 2, 2, n)) {
        return ExitSaves(n[0], n[1]);
    }
    if (argc == 2 && strcmp(argv[1], "idle") == 0) {
        /* Nothing is called here, which leaves only what the library does when it is loaded and
           unloaded. */
        return 0;
    }
    Usage(stderr);
    return 2;
}
