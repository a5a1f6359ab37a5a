// A gallery of 25 photos in galleryState for the rendering tests. Photo k has
// the thumbnail "tk", the image "ik" and the description "dk", except:
//   photo 10: two download links, u10a/l10a and u10b/l10b
//   photo 11: slot 0 has a url but no label, slot 1 a label but no url
//   photo 13: all nine download slots, each u13/l13
//   photo 14: no image and no description
//   photo 20: a thumbnail of 255 characters, the most a field holds
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gallery/gallery_state.h"

constexpr int samplePhotoCount = 25;

inline void setField(char (&field)[fieldSize], const char* text) { std::snprintf(field, fieldSize, "%s", text); }

inline const std::string fullField(fieldTextMax, 'x');

class SampleGalleryTest : public testing::Test {
protected:
    void SetUp() override {
        galleryState = GalleryState{};
        ASSERT_EQ(preparePhotoTable(&galleryState, samplePhotoCount + 1), 0);
        for (int k = 0; k < samplePhotoCount; ++k) {
            const std::string n = std::to_string(k);
            const std::string thumbnail = k == 20 ? fullField : "t" + n;
            const std::string image = "i" + n;
            const std::string description = "d" + n;
            PhotoTexts photo{};
            photo.thumbnail = thumbnail;
            photo.image = k == 14 ? std::string_view{} : std::string_view(image);
            photo.description = k == 14 ? std::string_view{} : std::string_view(description);
            if (k == 10) {
                photo.downloadCount = 2;
                photo.urls[0] = "u10a";
                photo.labels[0] = "l10a";
                photo.urls[1] = "u10b";
                photo.labels[1] = "l10b";
            } else if (k == 11) {
                photo.downloadCount = 2;
                photo.urls[0] = "u11a";
                photo.labels[1] = "l11b";
            } else if (k == 13) {
                photo.downloadCount = maxDownloads;
                for (int slot = 0; slot < maxDownloads; ++slot) {
                    photo.urls[slot] = "u13";
                    photo.labels[slot] = "l13";
                }
            }
            ASSERT_EQ(appendPhoto(&galleryState, photo), 0);
        }
        setField(galleryState.controlFile, "sample.ctl");
        ASSERT_EQ(galleryState.photoCount, samplePhotoCount);  // each photo counted as it was appended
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
};
