/* The outside device daemon as tests play it: loads the trace server,
 *   ztrace_server_harness <path of libztrace_server.so> [device id]
 * calls TraceServerInit (when a device id is given) and TraceServerProcess,
 * prints "process=<result>", then runs until its standard input closes and
 * stops the server with TraceServerExit. It prints "exit" when that returned
 * and no thread of the server or its framework is left (the framework's
 * detached workers get a moment to end), else "exit, left:" and their names. */
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef void (*InitFn)(int);
typedef int (*ProcessFn)(void);
typedef void (*ExitFn)(void);

/* Names of this process's threads that belong to the server, blank-separated
 * into out; how many there are. */
static int ServerThreads(char *out, size_t size)
{
    int count = 0;
    out[0] = '\0';
    DIR *dir = opendir("/proc/self/task");
    if (dir == NULL) {
        return 0;
    }
    for (struct dirent *e; (e = readdir(dir)) != NULL;) {
        char path[64];
        char name[32] = "";
        snprintf(path, sizeof path, "/proc/self/task/%.20s/comm", e->d_name);
        FILE *f = fopen(path, "r");
        if (f == NULL) {
            continue;
        }
        if (fgets(name, sizeof name, f) != NULL) {
            name[strcspn(name, "\n")] = '\0';
            if (strncmp(name, "TraceServer", 11) == 0 || strncmp(name, "zdx_", 4) == 0) {
                count++;
                strncat(out, " ", size - strlen(out) - 1);
                strncat(out, name, size - strlen(out) - 1);
            }
        }
        fclose(f);
    }
    closedir(dir);
    return count;
}

static void Usage(FILE *to)
{
    fprintf(to,
            "usage: ztrace_server_harness LIBRARY [DEVICE-ID]\n"
            "Loads the trace server LIBRARY, starts it (for DEVICE-ID when given), prints\n"
            "\"process=<result>\", runs until standard input closes, then stops it.\n");
}

/* A device id of the command line: digits only, within an int (the server
 * itself judges the range, and tests hand it ids it must refuse). */
static int ParseDevice(const char *text, int *out)
{
    char *end = NULL;
    errno = 0;
    long v = strtol(text, &end, 10);
    /* strtol alone would take a blank, a plus or a minus before the digits. */
    if (*text < '0' || *text > '9' || errno != 0 || *end != '\0' || v > INT_MAX) {
        return 0;
    }
    *out = (int)v;
    return 1;
}

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    int device = -1;
    if (argc < 2 || argc > 3 || argv[1][0] == '-' || (argc == 3 && !ParseDevice(argv[2], &device))) {
        Usage(stderr);
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW);
    if (lib == NULL) {
        fprintf(stderr, "ztrace_server_harness: %s\n", dlerror());
        return 3;
    }
    InitFn init = (InitFn)dlsym(lib, "TraceServerInit");
    ProcessFn process = (ProcessFn)dlsym(lib, "TraceServerProcess");
    ExitFn stop = (ExitFn)dlsym(lib, "TraceServerExit");
    if (init == NULL || process == NULL || stop == NULL) {
        fprintf(stderr, "ztrace_server_harness: %s lacks the server's entry points\n", argv[1]);
        return 4;
    }
    if (device >= 0) {
        init(device);
    }
    printf("process=%d\n", process());
    fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    stop();
    char left[1024];
    const struct timespec pause = {0, 20 * 1000 * 1000};
    for (int i = 0; i < 100 && ServerThreads(left, sizeof left) > 0; i++) {
        nanosleep(&pause, NULL);
    }
    if (left[0] != '\0') {
        printf("exit, left:%s\n", left);
    } else {
        printf("exit\n");
    }
    return 0;
}
