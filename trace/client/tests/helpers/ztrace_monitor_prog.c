/* Loads the trace library at run time and reports what it left behind:
 *   ztrace_monitor_prog <path of libztrace.so>
 * Lines: before=, loaded=, signals=, child=, parent=, unloaded= with the
 * number of threads named ZtraceMonitor (signals: same or changed). */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int CountMonitors(void)
{
    int n = 0;
    DIR *dir = opendir("/proc/self/task");
    struct dirent *e;
    while (dir != NULL && (e = readdir(dir)) != NULL) {
        if (e->d_name[0] == '.') {
            continue;
        }
        char path[300];
        char comm[32] = {0};
        snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        FILE *f = fopen(path, "r");
        if (f != NULL) {
            if (fgets(comm, sizeof comm, f) != NULL && strcmp(comm, "ZtraceMonitor\n") == 0) {
                n++;
            }
            fclose(f);
        }
    }
    if (dir != NULL) {
        closedir(dir);
    }
    return n;
}

/* A new thread names itself a moment after it starts: a moment that may
 * take seconds on a loaded machine, so the wait is long and ends as soon as
 * the count is there. */
static int WaitMonitors(int want)
{
    int n = CountMonitors();
    for (int i = 0; i < 2000 && n != want; i++) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, NULL);
        n = CountMonitors();
    }
    return n;
}

static const int kSignals[] = {2, 15, 3, 4, 5, 6, 7, 8, 11, 24, 25, 31, 35};

static void Dispositions(struct sigaction *out)
{
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++) {
        sigaction(kSignals[i], NULL, &out[i]);
    }
}

static void Usage(FILE *to)
{
    fprintf(to,
            "usage: ztrace_monitor_prog LIBRARY\n"
            "Loads the trace LIBRARY at run time and prints the number of monitor threads\n"
            "before, after loading, in a forked child, in the parent and after unloading.\n");
}

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        Usage(stderr);
        return 2;
    }
    int want = getenv("ZENTRA_COREDUMP_SIGNAL") != NULL && strcmp(getenv("ZENTRA_COREDUMP_SIGNAL"), "none") == 0 ? 0 : 1;
    struct sigaction before[13], after[13];
    signal(SIGUSR1, SIG_IGN); /* some disposition of our own, kept as it is */
    Dispositions(before);
    printf("before=%d\n", CountMonitors());
    void *lib = dlopen(argv[1], RTLD_NOW);
    if (lib == NULL) {
        fprintf(stderr, "ztrace_monitor_prog: %s\n", dlerror());
        return 3;
    }
    printf("loaded=%d\n", WaitMonitors(want));
    Dispositions(after);
    int same = 1;
    for (int i = 0; i < 13; i++) {
        same &= before[i].sa_handler == after[i].sa_handler && before[i].sa_flags == after[i].sa_flags;
    }
    printf("signals=%s\n", same ? "same" : "changed");
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        printf("child=%d\n", WaitMonitors(want));
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("parent=%d\n", CountMonitors());
    dlclose(lib);
    printf("unloaded=%d\n", CountMonitors());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}
