#include "make/photo_metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CameraBoilerplate, IsNoDescriptionComparedTrimmedInAnyCase) {
    const struct {
        std::string caption;
        bool boilerplate;
    } cases[] = {
        {"OLYMPUS DIGITAL CAMERA", true},
        {"olympus digital camera", true},
        {"SONY DSC", true},
        {"  Sony Dsc\t", true},
        {"DIGITAL CAMERA", true},
        {"KONICA MINOLTA DIGITAL CAMERA", true},
        {"MINOLTA DIGITAL CAMERA", true},
        {"SAMSUNG DIGITAL CAMERA", true},
        {"Exif_JPEG_PICTURE", true},
        {"default", true},
        {"DEFAULT", true},
        // EXIF text as cameras pad it: spaces, or NUL bytes to a fixed length.
        {"OLYMPUS DIGITAL CAMERA         ", true},
        {std::string("SONY DSC\0\0\0\0", 12), true},
        {"", true},
        {"     ", true},
        {"\r\n\t", true},
        // Words of the owner's, even where they hold the camera's.
        {"OLYMPUS DIGITAL CAMERA at the lake", false},
        {"My digital camera", false},
        {"SONY", false},
        {"DSC", false},
        {"default view of the harbour", false},
        {"Harbour at dawn", false},
        {".", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.caption + "\"");
        EXPECT_EQ(isCameraBoilerplate(c.caption), c.boilerplate);
    }
}

}  // namespace
