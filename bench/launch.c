/* Runs CGI programs one request at a time, by turns, as a web server runs
   them: a fresh process per request, the CGI variables of one GET request,
   the program's gallery as working directory, standard output to /dev/null.
   Prints for each program, in the order given, the median wall time of a
   request in microseconds, the largest peak resident memory of a request in
   kilobytes and the median number of page faults of a request (minor and
   major, from wait4).

   Taking turns matters more than the number of runs: whatever else the
   machine does, every program sees the same share of it, so their ratios
   hold even when the absolute figures drift.

   The requests start from this small process rather than from the benchmark:
   a process's peak memory also counts the one it was started from, so every
   request here starts from a process of a few hundred kilobytes.

   usage: bench_launch RUNS DIR QUERY PROGRAM ARGS... [-- DIR QUERY PROGRAM ARGS...]... */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { maxPrograms = 8 };

struct Program {
    const char* directory;
    char** argv;
    char* envp[8];
    char query[8192];
    double* times;
    long* faults;
    long peak;
};

static double nowMicros(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int byValue(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static int byCount(const void* a, const void* b) {
    const long x = *(const long*)a, y = *(const long*)b;
    return x < y ? -1 : x > y;
}

/* One request; its wall time, its peak memory in `kilobytes` and its page
   faults in `faults`. */
static double runOnce(struct Program* program, long* kilobytes, long* faults) {
    const double start = nowMicros();
    const pid_t child = fork();
    if (child == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        if (chdir(program->directory) != 0 || devNull < 0)
            _exit(126);
        dup2(devNull, 0);
        dup2(devNull, 1);
        execve(program->argv[0], program->argv, program->envp);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench_launch: %s failed (status %d)\n", program->argv[0], status);
        exit(1);
    }
    *kilobytes = usage.ru_maxrss;
    *faults = usage.ru_minflt + usage.ru_majflt;
    return nowMicros() - start;
}

int main(int argc, char** argv) {
    if (argc < 5)
        return 2;
    const int runs = atoi(argv[1]);
    if (runs <= 0)
        return 2;
    static struct Program programs[maxPrograms];
    int count = 0;
    for (int i = 2; i < argc;) {
        if (count == maxPrograms || argc - i < 3)
            return 2;
        struct Program* p = &programs[count++];
        p->directory = argv[i];
        snprintf(p->query, sizeof p->query, "QUERY_STRING=%s", argv[i + 1]);
        char* envp[] = {
            "GATEWAY_INTERFACE=CGI/1.1",        "REQUEST_METHOD=GET",       p->query, "REMOTE_ADDR=127.0.0.1",
            "SCRIPT_NAME=/cgi-bin/gallery.cgi", "SERVER_PROTOCOL=HTTP/1.1", NULL};
        memcpy(p->envp, envp, sizeof envp);
        p->argv = argv + i + 2;
        int end = i + 2;
        while (end < argc && strcmp(argv[end], "--") != 0)
            ++end;
        if (end < argc)
            argv[end] = NULL;
        i = end + 1;
        p->times = malloc(sizeof(double) * (size_t)runs);
        p->faults = malloc(sizeof(long) * (size_t)runs);
        if (p->times == NULL || p->faults == NULL)
            return 1;
    }

    for (int r = 0; r < runs; ++r)
        for (int p = 0; p < count; ++p) {
            long kilobytes = 0;
            programs[p].times[r] = runOnce(&programs[p], &kilobytes, &programs[p].faults[r]);
            if (kilobytes > programs[p].peak)
                programs[p].peak = kilobytes;
        }
    for (int p = 0; p < count; ++p) {
        qsort(programs[p].times, (size_t)runs, sizeof(double), byValue);
        qsort(programs[p].faults, (size_t)runs, sizeof(long), byCount);
        printf("%.1f %ld %ld\n", programs[p].times[runs / 2], programs[p].peak, programs[p].faults[runs / 2]);
    }
    return 0;
}
