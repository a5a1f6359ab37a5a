/* Runs two CGI programs one request at a time, by turns, as a web server
   runs them: a fresh process per request, the CGI variables of one GET
   request, the gallery as working directory, standard output to /dev/null.
   Prints for each program the median wall time of a request in microseconds
   and the largest peak resident memory of a request in kilobytes.

   The requests start from this small process rather than from the benchmark:
   a process's peak memory also counts the one it was started from, so every
   request here starts from a process of a few hundred kilobytes.

   usage: bench_launch DIR RUNS QUERY PROGRAM-A ARGS... -- PROGRAM-B ARGS... */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowMicros(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int byValue(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* One request; its wall time, and its peak memory in `kilobytes`. */
static double runOnce(char** argv, char** envp, const char* directory, long* kilobytes) {
    const double start = nowMicros();
    const pid_t child = fork();
    if (child == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        if (chdir(directory) != 0 || devNull < 0)
            _exit(126);
        dup2(devNull, 0);
        dup2(devNull, 1);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench_launch: %s failed (status %d)\n", argv[0], status);
        exit(1);
    }
    *kilobytes = usage.ru_maxrss;
    return nowMicros() - start;
}

int main(int argc, char** argv) {
    if (argc < 7)
        return 2;
    const char* directory = argv[1];
    const int runs = atoi(argv[2]);
    static char query[8192];
    snprintf(query, sizeof query, "QUERY_STRING=%s", argv[3]);
    char* envp[] = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET", query, "REMOTE_ADDR=127.0.0.1",
                    "SCRIPT_NAME=/cgi-bin/gallery.cgi", "SERVER_PROTOCOL=HTTP/1.1", NULL};
    char** programs[2] = {argv + 4, NULL};
    for (int i = 4; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL;
            programs[1] = argv + i + 1;
        }
    if (programs[1] == NULL || runs <= 0)
        return 2;

    double* times[2] = {malloc(sizeof(double) * (size_t)runs), malloc(sizeof(double) * (size_t)runs)};
    long peak[2] = {0, 0};
    for (int r = 0; r < runs; ++r)
        for (int p = 0; p < 2; ++p) {
            long kilobytes = 0;
            times[p][r] = runOnce(programs[p], envp, directory, &kilobytes);
            if (kilobytes > peak[p])
                peak[p] = kilobytes;
        }
    for (int p = 0; p < 2; ++p) {
        qsort(times[p], (size_t)runs, sizeof(double), byValue);
        printf("%.1f %ld\n", times[p][runs / 2], peak[p]);
    }
    return 0;
}
