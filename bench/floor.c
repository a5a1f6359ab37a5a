/* The floor a request is measured against: the same I/O as one request of
   gallery.cgi and nothing else. It reads the control file and the template
   whole, writes a page of the given size to standard output in one write and
   appends one line to a log with one write.

   usage: bench_floor CONTROL TEMPLATE PAGE-BYTES LOG */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char* readWhole(const char* name, size_t* size) {
    const int fd = open(name, O_RDONLY);
    if (fd < 0)
        return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return NULL;
    }
    char* bytes = malloc((size_t)st.st_size + 1);
    size_t got = 0;
    ssize_t n = 0;
    while (bytes != NULL && got < (size_t)st.st_size && (n = read(fd, bytes + got, (size_t)st.st_size - got)) > 0)
        got += (size_t)n;
    close(fd);
    *size = got;
    return bytes;
}

static int writeAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0)
            return -1;
        bytes += n;
        size -= (size_t)n;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    size_t controlSize = 0;
    size_t templateSize = 0;
    char* control = readWhole(argv[1], &controlSize);
    char* pageTemplate = readWhole(argv[2], &templateSize);
    if (control == NULL || pageTemplate == NULL || templateSize == 0)
        return 1;

    /* The page: the template's bytes over and over, to the page's size. */
    const size_t pageSize = (size_t)strtoul(argv[3], NULL, 10);
    char* page = malloc(pageSize + 1);
    if (page == NULL)
        return 1;
    for (size_t at = 0; at < pageSize; at += templateSize)
        memcpy(page + at, pageTemplate, pageSize - at < templateSize ? pageSize - at : templateSize);
    if (writeAll(1, page, pageSize) != 0)
        return 1;

    static const char line[] = "127.0.0.1 2026-01-01 12:00:00.00 /cgi-bin/gallery.cgi?control=bench.ctl&base=0\n";
    const int log = open(argv[4], O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (log < 0 || write(log, line, sizeof line - 1) != (ssize_t)(sizeof line - 1))
        return 1;
    close(log);
    free(page);
    free(pageTemplate);
    free(control);
    return 0;
}
