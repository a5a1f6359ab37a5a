/* The floor of a fresh `gallery make`: the least work that gives its five
 * pictures of each photo, byte for byte, and the original beside them.
 * Each photo is decoded once, shrinking while it loads to the largest copy;
 * every smaller copy is made from a larger one in memory; the original is
 * copied. JOBS processes, one per core, each with the image library to
 * itself on one thread, take the photos in the order given (the caller
 * gives the largest first) from a counter they share.
 *   make_floor JOBS OUT PHOTO...
 * writes OUT/photos/NAME, OUT/photos/~800/NAME, OUT/photos/~2400/NAME,
 * OUT/thumbs/NAME, OUT/thumbs/~200/NAME and OUT/originals/NAME. */
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vips/vips.h>

static const char* out_dir;

static int save(VipsImage* image, const char* folder, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s/%s", out_dir, folder, name);
    return vips_jpegsave(image, path, "Q", 80, "interlace", TRUE, "strip", TRUE, NULL);
}

static int shrunk(VipsImage* in, VipsImage** out, int size) {
    return vips_thumbnail_image(in, out, size, "height", size, "size", VIPS_SIZE_DOWN, NULL);
}

/* What the tool's outputs hold: 8-bit sRGB without alpha. */
static int as_web_colour(VipsImage* in, VipsImage** out) {
    VipsImage* image = in;
    g_object_ref(image);
    VipsImage* next;
    if (vips_image_hasalpha(image)) {
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        int failed = vips_flatten(image, &next, "background", white, NULL);
        vips_area_unref(VIPS_AREA(white));
        g_object_unref(image);
        if (failed)
            return -1;
        image = next;
    }
    if (vips_image_get_interpretation(image) != VIPS_INTERPRETATION_sRGB) {
        if (vips_colourspace(image, &next, VIPS_INTERPRETATION_sRGB, NULL)) {
            g_object_unref(image);
            return -1;
        }
        g_object_unref(image);
        image = next;
    }
    if (image->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast(image, &next, VIPS_FORMAT_UCHAR, NULL)) {
            g_object_unref(image);
            return -1;
        }
        g_object_unref(image);
        image = next;
    }
    *out = image;
    return 0;
}

static int copy_original(const char* source, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/originals/%s", out_dir, name);
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    char block[1 << 16];
    ssize_t got;
    int failed = 0;
    while ((got = read(in, block, sizeof block)) > 0)
        if (write(out, block, (size_t)got) != got) {
            failed = 1;
            break;
        }
    failed |= got < 0;
    close(in);
    failed |= close(out) != 0;
    return failed ? -1 : 0;
}

static int make_photo(const char* source) {
    char copy[4096];
    snprintf(copy, sizeof copy, "%s", source);
    const char* name = basename(copy);
    VipsImage *loaded = NULL, *large = NULL, *web = NULL, *small = NULL, *thumb = NULL, *small_thumb = NULL;
    VipsImage* held = NULL;
    int failed = vips_thumbnail(source, &loaded, 2400, "height", 2400, "size", VIPS_SIZE_DOWN, "fail_on",
                                VIPS_FAIL_ON_TRUNCATED, NULL);
    failed = failed || as_web_colour(loaded, &held) || !(large = vips_image_copy_memory(held));
    if (held)
        g_object_unref(held), held = NULL;
    failed = failed || shrunk(large, &held, 1600) || !(web = vips_image_copy_memory(held));
    if (held)
        g_object_unref(held), held = NULL;
    failed = failed || shrunk(web, &small, 800) || shrunk(web, &held, 400) || !(thumb = vips_image_copy_memory(held));
    failed = failed || shrunk(thumb, &small_thumb, 200);
    failed = failed || save(large, "photos/~2400", name) || save(web, "photos", name) ||
             save(small, "photos/~800", name) || save(thumb, "thumbs", name) ||
             save(small_thumb, "thumbs/~200", name);
    failed = failed || copy_original(source, name);
    VipsImage* all[] = {loaded, held, large, web, small, thumb, small_thumb};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i)
        if (all[i])
            g_object_unref(all[i]);
    if (failed)
        fprintf(stderr, "make_floor: %s: %s", source, vips_error_buffer());
    return failed;
}

static int worker(int* next, int count, char** photos) {
    if (VIPS_INIT("make_floor"))
        return 1;
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    int failed = 0;
    for (int index; (index = __atomic_fetch_add(next, 1, __ATOMIC_RELAXED)) < count;)
        failed |= make_photo(photos[index]);
    vips_shutdown();
    return failed;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: make_floor JOBS OUT PHOTO...\n");
        return 2;
    }
    int jobs = atoi(argv[1]);
    out_dir = argv[2];
    const char* folders[] = {"", "/photos", "/photos/~800", "/photos/~2400", "/thumbs", "/thumbs/~200", "/originals"};
    for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s%s", out_dir, folders[i]);
        if (mkdir(path, 0755) != 0 && errno != EEXIST) {
            perror(path);
            return 2;
        }
    }
    int* next = mmap(NULL, sizeof *next, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (next == MAP_FAILED)
        return 2;
    *next = 0;
    const int count = argc - 3;
    for (int i = 0; i < jobs; ++i)
        if (fork() == 0)
            _exit(worker(next, count, argv + 3));
    int status, failed = 0;
    while (wait(&status) > 0)
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    return failed;
}
