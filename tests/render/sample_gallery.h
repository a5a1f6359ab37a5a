// A gallery of 25 photos in galleryState for the rendering tests. Photo k has
// the thumbnail "tk", the image "ik" and the description "dk", except:
//   photo 10: two download links, u10a/l10a and u10b/l10b
//   photo 11: slot 0 has a url but no label, slot 1 a label but no url
//   photo 13: a download count beyond the nine slots (a damaged table)
//   photo 14: no image and no description
//   photo 20: a thumbnail that fills its field without a terminator
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "request/gallery_state.h"

constexpr int samplePhotoCount = 25;

inline void setField(char (&field)[fieldSize], const char* text) {
    std::snprintf(field, fieldSize, "%s", text);
}

class SampleGalleryTest : public testing::Test {
protected:
    void SetUp() override {
        photos.assign(samplePhotoCount, PhotoEntry{});
        char text[32];
        for (int k = 0; k < samplePhotoCount; ++k) {
            std::snprintf(text, sizeof text, "t%d", k);
            setField(photos[k].thumbnail, text);
            std::snprintf(text, sizeof text, "i%d", k);
            setField(photos[k].image, text);
            std::snprintf(text, sizeof text, "d%d", k);
            setField(photos[k].description, text);
        }
        photos[10].downloadCount = 2;
        setField(photos[10].downloads[0].url, "u10a");
        setField(photos[10].downloads[0].label, "l10a");
        setField(photos[10].downloads[1].url, "u10b");
        setField(photos[10].downloads[1].label, "l10b");
        photos[11].downloadCount = 2;
        setField(photos[11].downloads[0].url, "u11a");
        setField(photos[11].downloads[1].label, "l11b");
        photos[13].downloadCount = 12;
        for (DownloadLink& link : photos[13].downloads) {
            setField(link.url, "u13");
            setField(link.label, "l13");
        }
        setField(photos[14].image, "");
        setField(photos[14].description, "");
        std::memset(photos[20].thumbnail, 'x', fieldSize);

        galleryState = GalleryState{};
        setField(galleryState.controlFile, "sample.ctl");
        galleryState.photos = photos.data();
        galleryState.photoCount = samplePhotoCount;
    }

    void TearDown() override { galleryState = GalleryState{}; }

    void setPaging(std::int32_t base, std::int32_t length, std::int32_t pageStep, std::int32_t selected) {
        galleryState.base = base;
        galleryState.length = length;
        galleryState.pageStep = pageStep;
        galleryState.selected = selected;
    }

    std::vector<PhotoEntry> photos;
};
