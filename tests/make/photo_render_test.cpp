#include "make/photo_render.h"

#include <gtest/gtest.h>

#include <string>

#include "make_fixture.h"

namespace maketest {
namespace {

using vips::VImage;

// What keeps a photo from being made is known from its header, in words
// that tell a file that is no image from a format this build lacks.
TEST_F(MakeTest, ReadPhotoHeaderTellsNoImageFromAFormatThisBuildCannotRead) {
    drawPhoto(photo("a.png"), 60, 40);
    scratch.write("photos/notes.jpg", "Shopping list\n");
    PhotoHeader header;
    EXPECT_EQ(readPhotoHeader(photo("a.png"), &header), "");
    EXPECT_EQ(header.full.width, 60);
    EXPECT_EQ(header.full.height, 40);
    EXPECT_EQ(readPhotoHeader(photo("notes.jpg"), &header),
              "not an image: its contents are in no format the image library reads");

    // The library's own blocking stands in for a build without the loaders
    // (the general one as well, which would otherwise take the file).
    vips_operation_block_set("VipsForeignLoadPng", TRUE);
    vips_operation_block_set("VipsForeignLoadMagick", TRUE);
    const std::string blocked = readPhotoHeader(photo("a.png"), &header);
    vips_operation_block_set("VipsForeignLoadPng", FALSE);
    vips_operation_block_set("VipsForeignLoadMagick", FALSE);
    EXPECT_EQ(blocked, "this build's image library cannot read PNG files");
    EXPECT_EQ(readPhotoHeader(photo("a.png"), &header), "");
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

// A dry run tells the web size from the header alone; the run then makes
// exactly that size, whatever the shape, size and orientation.
TEST_F(MakeTest, PlannedWebSizeIsTheSizeRenderPhotoMakes) {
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
        ImageSize planned;
        ASSERT_EQ(plannedWebSize(photo(c.name), &planned), "");
        ImageSize made;
        const std::string web = site(std::string("web-") + c.name + ".jpg");
        ASSERT_EQ(renderPhoto(photo(c.name), web, site(std::string("thumb-") + c.name + ".jpg"), &made), "");
        EXPECT_EQ(planned.width, made.width);
        EXPECT_EQ(planned.height, made.height);
        const VImage written = VImage::new_from_file(web.c_str());
        EXPECT_EQ(written.width(), made.width);
        EXPECT_EQ(written.height(), made.height);
        EXPECT_LE(std::max(made.width, made.height), webSize);
    }
}

}  // namespace
}  // namespace maketest
