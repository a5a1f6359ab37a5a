/* The floor a request is measured against: the I/O one request of
   gallery.cgi cannot do without, and nothing else. It streams the control
   file in 64 KiB blocks through one reused block and finds every line end,
   as any reader of the file must; it reads the template whole, writes a page
   of the given size to standard output in one write and appends one line to
   a log with one write.

   usage: bench_floor CONTROL TEMPLATE PAGE-BYTES LOG */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { blockSize = 64 * 1024 };

static char block[blockSize];

/* The number of line ends in the file, or -1 when it cannot be read. */
static long countLines(const char* name) {
    const int fd = open(name, O_RDONLY);
    if (fd < 0)
        return -1;
    long lines = 0;
    ssize_t n = 0;
    while ((n = read(fd, block, sizeof block)) > 0) {
        const char* at = block;
        const char* const end = block + n;
        while (at < end) {
            const char* feed = memchr(at, '\n', (size_t)(end - at));
            if (feed == NULL)
                break;
            ++lines;
            at = feed + 1;
        }
    }
    close(fd);
    return n < 0 ? -1 : lines;
}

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
    /* Kept where the compiler cannot see it unused, so the search stays. */
    static volatile long linesFound;
    linesFound = countLines(argv[1]);
    if (linesFound < 0)
        return 1;
    size_t templateSize = 0;
    char* pageTemplate = readWhole(argv[2], &templateSize);
    if (pageTemplate == NULL || templateSize == 0)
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
    return 0;
}
