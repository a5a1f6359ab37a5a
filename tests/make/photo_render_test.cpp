#include "make/photo_render.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "make_fixture.h"

namespace maketest {
namespace {

using vips::VImage;

// A photo of the folder, as a run reads it: beneath the folder.
MediaFile photoFile(const std::string& folder, const std::string& name) {
    MediaFile file = mediaFileFor(fs::path(folder) / name, name);
    file.photoFolder = folder;
    return file;
}

// What keeps a photo from being made is known from its header, in words
// that tell a file that is no image from a format this build lacks.
TEST_F(MakeTest, ReadPhotoHeaderTellsNoImageFromAFormatThisBuildCannotRead) {
    drawPhoto(photo("a.png"), 60, 40);
    scratch.write("photos/notes.jpg", "Shopping list\n");
    PhotoHeader header;
    EXPECT_EQ(readPhotoHeader(photoFile(scratch.path("photos"), "a.png"), &header), "");
    EXPECT_EQ(header.full.width, 60);
    EXPECT_EQ(header.full.height, 40);
    EXPECT_EQ(readPhotoHeader(photoFile(scratch.path("photos"), "notes.jpg"), &header),
              "not an image: its contents are in no format the image library reads");

    // The library's own blocking stands in for a build without the loaders
    // (the general one as well, which would otherwise take the file).
    vips_operation_block_set("VipsForeignLoadPng", TRUE);
    vips_operation_block_set("VipsForeignLoadMagick", TRUE);
    const std::string blocked = readPhotoHeader(photoFile(scratch.path("photos"), "a.png"), &header);
    vips_operation_block_set("VipsForeignLoadPng", FALSE);
    vips_operation_block_set("VipsForeignLoadMagick", FALSE);
    EXPECT_EQ(blocked, "this build's image library cannot read PNG files");
    EXPECT_EQ(readPhotoHeader(photoFile(scratch.path("photos"), "a.png"), &header), "");
}

// A photo is read only by the loader its extension names: contents of
// another format under a photo's name are never handed to theirs.
TEST_F(MakeTest, APhotoWhoseContentsAreAnotherFormatThanItsNameIsNotRead) {
    drawPhoto(photo("good.jpg"), 60, 40);
    drawPhoto(photo("drawn.png"), 60, 40);
    fs::rename(photo("drawn.png"), photo("png.jpg"));
    scratch.write("photos/vector.jpg",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\"><rect width=\"40\" "
                  "height=\"30\" fill=\"red\"/></svg>\n");
    const bool svg = vips_type_find("VipsOperation", "svgload_source") != 0;
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        {"png.jpg", "its contents are PNG, not the JPEG its name says"},
        {"vector.jpg", svg ? "its contents are SVG, not the JPEG its name says"
                           : "not an image: its contents are in no format the image library reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoHeader header;
        EXPECT_EQ(readPhotoHeader(photoFile(scratch.path("photos"), c.name), &header), c.reason);
        PhotoSizes sizes;
        EXPECT_EQ(plannedSizes(photoFile(scratch.path("photos"), c.name), &sizes), c.reason);
    }
    const ToolRun run = make();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("gallery make: vector.jpg: " + cases[1].reason + "; skipped"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(site("photos/vector.jpg")));
}

// The image library's trace of errors is the whole process's: a failure's
// reason is its first line that names no file but the photo's own.
TEST(ReasonFromTrace, TakesTheFirstLineThatNamesNoOtherPhoto) {
    const std::vector<std::string> own = {"/p/scan.tif", "/o/photos/.scan.tif.jpg.part"};
    const struct {
        const char* what;
        const char* trace;
        const char* reason;
    } cases[] = {
        {"a line naming no file", "VipsJpeg: Premature end of input file\nvips2jpeg: read error\n",
         "VipsJpeg: Premature end of input file"},
        {"another photo's line before it",
         "/p/t.avif: bad seek to 8453\nsource input: Compression scheme 34712 strip decoding is not implemented\n",
         "source input: Compression scheme 34712 strip decoding is not implemented"},
        {"a line naming the photo",
         "/p/b.avif: bad seek\nVipsForeignLoad: \"/p/scan.tif\" is not a known file format",
         "VipsForeignLoad: \"/p/scan.tif\" is not a known file format"},
        {"a line naming one of its outputs", "/o/photos/.scan.tif.jpg.part: unable to open for write\n",
         "/o/photos/.scan.tif.jpg.part: unable to open for write"},
        {"blanks and line ends around it", "\n  \r\nwrite failed  \r\n", "write failed"},
        {"only other photos' lines", "/p/t.avif: bad seek to 8453\n/p/u.avif: bad seek to 99\n",
         "the image library gave no reason"},
        {"nothing at all", "", "the image library gave no reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reasonFromTrace(c.trace, own), c.reason);
    }
}

// A dry run tells every copy's size from the header alone; the run then
// makes exactly those sizes, whatever the shape, size and orientation, each
// within its square and never larger than the photo.
TEST_F(MakeTest, PlannedSizesAreTheSizesRenderPhotoMakes) {
    const struct {
        const char* name;
        int width;
        int height;
        int orientation;
    } cases[] = {
        {"wide.jpg", 3200, 2000, 0},    {"tall.jpg", 1999, 3001, 0},   {"small.png", 300, 200, 0},
        {"turned.jpg", 3000, 2001, 6},  {"left.jpg", 2001, 1603, 8},   {"odd.jpg", 1601, 1599, 0},
        {"square.webp", 1700, 1700, 0}, {"upside.jpg", 2500, 1111, 3},
    };
    fs::create_directories(site());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drawPhoto(photo(c.name), c.width, c.height);
        if (c.orientation != 0)
            writeMetadata(photo(c.name), Metadata{.orientation = c.orientation});
        PhotoSizes planned;
        ASSERT_EQ(plannedSizes(photoFile(scratch.path("photos"), c.name), &planned), "");
        const auto target = [&](const char* what) { return fs::path(site(std::string(what) + c.name + ".jpg")); };
        const PictureTargets targets{target("web-"), target("small-"), target("large-"), target("thumb-"),
                                     target("thumb1x-")};
        PhotoSizes made;
        ASSERT_EQ(renderPhoto(photoFile(scratch.path("photos"), c.name), targets, &made), "");
        const int longSide = std::max(c.width, c.height);
        const struct {
            const fs::path& file;
            ImageSize plannedSize;
            ImageSize madeSize;
            int box;
        } copies[] = {
            {targets.web, planned.web, made.web, webSize},
            {targets.small, planned.small, made.small, smallWebSize},
            {targets.large, planned.large, made.large, largeWebSize},
        };
        for (const auto& copy : copies) {
            SCOPED_TRACE(copy.file.string());
            EXPECT_EQ(copy.plannedSize.width, copy.madeSize.width);
            EXPECT_EQ(copy.plannedSize.height, copy.madeSize.height);
            const VImage written = VImage::new_from_file(copy.file.c_str());
            EXPECT_EQ(written.width(), copy.madeSize.width);
            EXPECT_EQ(written.height(), copy.madeSize.height);
            EXPECT_EQ(std::max(written.width(), written.height()), std::min(copy.box, longSide));
        }
        PhotoSizes read;
        ASSERT_EQ(readMadeSizes(targets, &read), "");
        EXPECT_EQ(read.large.width, made.large.width);
        EXPECT_EQ(read.small.height, made.small.height);
        for (const auto& [file, box] :
             {std::pair{&targets.thumb, thumbSize}, {&targets.smallThumb, smallThumbSize}}) {
            const VImage thumb = VImage::new_from_file(file->c_str());
            EXPECT_EQ(std::max(thumb.width(), thumb.height()), std::min(box, longSide)) << file->string();
        }
    }
}

// Workers render at once, each tearing its pipelines down while others
// build theirs, and the vector code that the image library compiles for its
// shrinking and frees with each pipeline is one list for the whole process:
// every compile and free goes through the program's guard. The image
// library finds the guard through the dynamic linker, so it must be the
// definition that a lookup finds, in the program itself (a program linked
// without it, or that hides it, would look liborc's up instead).
TEST_F(MakeTest, WorkersRenderAtOnceWithTheImageLibrarysVectorCodeGuarded) {
    Dl_info program{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&renderPhoto), &program), 0);
    for (const char* guarded : {"orc_program_compile", "orc_program_free"}) {
        Dl_info found{};
        ASSERT_NE(::dladdr(::dlsym(RTLD_DEFAULT, guarded), &found), 0) << guarded;
        EXPECT_EQ(found.dli_fbase, program.dli_fbase) << guarded << " is found in " << found.dli_fname;
    }

    // As the tool starts the library: every operation built anew.
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    // Every copy below the photo's own size is shrunk by an uneven factor.
    drawPhoto(photo("a.jpg"), 900, 600);
    fs::create_directories(site());
    constexpr int workers = 12;
    constexpr int rounds = 30;
    std::vector<std::string> failures(workers);
    std::vector<std::thread> threads;
    for (int worker = 0; worker < workers; ++worker)
        threads.emplace_back([&, worker] {
            const auto target = [&](const char* what) {
                return fs::path(site(what + std::to_string(worker) + ".jpg"));
            };
            const PictureTargets targets{target("web-"), target("small-"), target("large-"), target("thumb-"),
                                         target("thumb1x-")};
            for (int round = 0; round < rounds && failures[worker].empty(); ++round) {
                PhotoSizes sizes;
                failures[worker] = renderPhoto(photoFile(scratch.path("photos"), "a.jpg"), targets, &sizes);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int worker = 0; worker < workers; ++worker)
        EXPECT_EQ(failures[worker], "") << "worker " << worker;
    EXPECT_EQ(VImage::new_from_file(site("thumb1x-0.jpg").c_str()).width(), smallThumbSize);
}

// Faults a block of `size` in, page by page, and says how many pages the
// kernel had to give the thread for it.
long pagesFaultedFor(std::size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    volatile char* const touched = block;
    for (std::size_t at = 0; at < size; at += 4096)
        touched[at] = 1;
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    std::free(block);
    return after.ru_minflt - before.ru_minflt;
}

// A worker's copies of one photo are freed before its next photo takes as
// much again: the second must come from what the first gave back, not from
// fresh pages of the kernel's (left to itself, the allocator unmaps a block
// of this size on its free and maps it again).
TEST(ImageLibraryStart, AWorkerTakesAPhotosCopiesAgainWithoutFreshPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the one the tool sets";
#endif
    ASSERT_EQ(startImageLibrary("photo_render_test"), 0);
    constexpr std::size_t largeCopy = 2400 * 1600 * 3;
    long first = 0;
    long again = 0;
    std::thread([&] {
        first = pagesFaultedFor(largeCopy);
        again = pagesFaultedFor(largeCopy);
    }).join();
    EXPECT_GT(first, 0);
    EXPECT_LT(again, first / 10) << "the first photo's copy faulted " << first << " pages";
}

}  // namespace
}  // namespace maketest
