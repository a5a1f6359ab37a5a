/*
 * Checks that reportError captures an error's status header and numbered message in the page made
 * from the configured template, with the text in place of the result tag.
 */
#include "render/error_page.h"

#include <gtest/gtest.h>

#include <string>

#include "common/expected_texts.h"
#include "common/scratch_dir.h"
#include "gallery/gallery_state.h"

namespace {

TEST(ReportError, RendersTheTextThroughTheErrorTemplate) {
    ScratchDir files;
    const std::string templatePath = files.write("error.html", "<p>{result}</p>\n");
    galleryState = GalleryState{};
    // std::string::copy adds no terminator, so the last byte is left to the zero of the fresh
    // state.
    templatePath.copy(galleryState.errorTemplate, sizeof galleryState.errorTemplate - 1);

    testing::internal::CaptureStdout();
    reportError(ErrorCode::LogUnavailable, 711);
    const std::string page = testing::internal::GetCapturedStdout();
    galleryState = GalleryState{};

    EXPECT_EQ(page, expected::failureHeader(expected::status::unavailable) + "<p>" +
                        expected::errorText(711, expected::message::logUnavailable) + "</p>\n");
}

}  // namespace
