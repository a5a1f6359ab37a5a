// A gallery of 25 photos in galleryState for the rendering tests, loaded
// from a control text in memory and read again from it as the tags ask.
// Photo k has the thumbnail "tk", the image "ik" and the description "dk",
// except:
//   photo 10: two download links, u10a/l10a and u10b/l10b
//   photo 11: two download links whose labels and targets hold a space
//   photo 13: all nine download slots, each u13/l13
//   photo 14: its line was written over after the load: it shows nothing
//   photo 20: a thumbnail of 255 characters, the most a field holds
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gallery/control_file.h"
#include "gallery/gallery_state.h"

constexpr int samplePhotoCount = 25;

inline void setField(char (&field)[fieldSize], const char* text) { std::snprintf(field, fieldSize, "%s", text); }

inline const std::string fullField(fieldTextMax, 'x');

class SampleGalleryTest : public testing::Test {
protected:
    void SetUp() override {
        galleryState = GalleryState{};
        control = "sample.ctl\n" + std::to_string(samplePhotoCount + 1) + "\nmaster.html\nerror.html\naccess.log\n";
        std::size_t overwritten = 0;
        for (int k = 0; k < samplePhotoCount; ++k) {
            const std::string n = std::to_string(k);
            if (k == 14)
                overwritten = control.size();
            control += (k == 20 ? fullField : "t" + n) + " i" + n;
            if (k == 10) {
                control += " 2 l10a u10a l10b u10b";
            } else if (k == 11) {
                control += " 2 \"l 11a\" \"u 11a\" \"l 11b\" \"u 11b\"";
            } else if (k == 13) {
                control += " 9";
                for (int slot = 0; slot < maxDownloads; ++slot)
                    control += " l13 u13";
            } else {
                control += " 0";
            }
            control += " d" + n + "\n";
        }
        setField(galleryState.controlFile, "sample.ctl");
        LoadFailure failure{};
        ASSERT_EQ(loadControlText(control, &failure), 0) << "line " << failure.line;
        ASSERT_EQ(galleryState.photoCount, samplePhotoCount);
        // A line feed early in photo 14's line: read again, it ends sooner.
        control[overwritten + 1] = '\n';
    }

    void TearDown() override {
        releasePhotoTable(&galleryState);
        galleryState = GalleryState{};
    }

    void setPaging(std::int32_t base, std::int32_t length, std::int32_t pageStep, std::int32_t selected) {
        galleryState.base = base;
        galleryState.length = length;
        galleryState.pageStep = pageStep;
        galleryState.selected = selected;
    }

    std::string control;  // the table's source: it must outlive every read
};
