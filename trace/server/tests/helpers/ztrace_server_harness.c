/* The outside device daemon as tests play it: loads the trace server,
 *   ztrace_server_harness <path of libztrace_server.so> [device id]
 * calls TraceServerInit (when a device id is given) and TraceServerProcess,
 * prints "process=<result>", then runs until its standard input closes and
 * stops the server with TraceServerExit ("exit" when it returned). */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef void (*InitFn)(int);
typedef int (*ProcessFn)(void);
typedef void (*ExitFn)(void);

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW);
    if (lib == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    InitFn init = (InitFn)dlsym(lib, "TraceServerInit");
    ProcessFn process = (ProcessFn)dlsym(lib, "TraceServerProcess");
    ExitFn stop = (ExitFn)dlsym(lib, "TraceServerExit");
    if (init == NULL || process == NULL || stop == NULL) {
        return 4;
    }
    if (argc > 2) {
        init(atoi(argv[2]));
    }
    printf("process=%d\n", process());
    fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    stop();
    printf("exit\n");
    return 0;
}
