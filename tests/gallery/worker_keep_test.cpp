#include "gallery/worker_keep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>

#include "gallery/gallery_state.h"
#include "temp_files.h"

namespace {

bool isOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

// Each test starts and ends with nothing kept, as a process does.
class WorkerKeepTest : public testing::Test {
protected:
    void SetUp() override {
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(files.path());
        files.write("gallery.ctl",
                    "gallery.ctl\n10\nmaster.html\nerror.html\naccess.log\na.jpg i.jpg 0\nb.jpg j.jpg 0\n");
        galleryState = GalleryState{};
    }
    void TearDown() override {
        keepBetweenRequests(false);
        releasePhotoTable(&galleryState);
        galleryState = GalleryState{};
        std::filesystem::current_path(previousDirectory);
    }

    // Marks the table where no load would write it: the first photo's line
    // is read again from one byte further on, so its thumbnail reads
    // ".jpg". A request that takes the kept gallery reads the table as it
    // stands, a load writes it anew.
    static void markTable() {
        ASSERT_FALSE(galleryState.photos.wideStarts);
        static_cast<std::uint32_t*>(galleryState.photos.lineStarts)[0] += 1;
    }

    // As the request flow leaves the state before it loads the gallery.
    static void startRequest() {
        GalleryFiles& files = galleryState;
        files = GalleryFiles{};
        galleryState.photoCount = 0;
        std::snprintf(galleryState.controlFile, fieldSize, "gallery.ctl");
    }

    ScratchDir files;
    std::filesystem::path previousDirectory;
};

TEST_F(WorkerKeepTest, AKeptGalleryIsTakenOnlyWhileKeeping) {
    keepBetweenRequests(true);
    startRequest();
    LoadFailure failure{};
    ASSERT_EQ(loadGallery(&failure), 0);
    ASSERT_EQ(galleryState.photoCount, 2);

    markTable();
    startRequest();
    ASSERT_EQ(loadGallery(&failure), 0);
    EXPECT_EQ(galleryState.photoCount, 2);  // what the request reset comes back
    EXPECT_STREQ(galleryState.masterTemplate, "master.html");
    EXPECT_STREQ(galleryState.errorTemplate, "error.html");
    EXPECT_STREQ(galleryState.logFile, "access.log");
    EXPECT_TRUE(galleryState.opened.controlSeen);
    EXPECT_EQ(photoThumbnail(galleryState, 0), ".jpg");  // kept, not loaded again

    // Turning keeping off forgets the gallery: every request loads it, the
    // mark the one before left notwithstanding.
    keepBetweenRequests(false);
    EXPECT_EQ(keptGalleryCount(), 0);
    for (int request = 0; request < 2; ++request) {
        SCOPED_TRACE(request);
        startRequest();
        ASSERT_EQ(loadGallery(&failure), 0);
        EXPECT_EQ(galleryState.photoCount, 2);
        EXPECT_EQ(photoThumbnail(galleryState, 0), "a.jpg");
        markTable();
    }
    // Nor does keeping again bring back the gallery kept before.
    keepBetweenRequests(true);
    EXPECT_EQ(keptGalleryCount(), 0);
    startRequest();
    ASSERT_EQ(loadGallery(&failure), 0);
    EXPECT_EQ(photoThumbnail(galleryState, 0), "a.jpg");
    EXPECT_EQ(keptGalleryCount(), 1);
}

TEST_F(WorkerKeepTest, KeptDescriptorsStayOpenUntilKeepingStops) {
    const std::string log = files.path("access.log");
    const std::string master = files.write("master.html", "page");
    const std::string error = files.write("error.html", "error");
    EXPECT_EQ(keptLogFile(), nullptr);  // a process that serves one request keeps nothing
    EXPECT_EQ(keptTemplateFile(master.c_str()), nullptr);

    keepBetweenRequests(true);
    struct Kept {
        KeptFile* slot;
        int descriptor;
    };
    const auto open = [](KeptFile* slot, const std::string& name, const char* mode) {
        const int descriptor = openKeptWithRetry(slot, name.c_str(), mode);
        doneWithFile(slot, descriptor);
        return Kept{slot, descriptor};
    };
    const Kept logKept = open(keptLogFile(), log, "at");
    const Kept masterKept = open(keptTemplateFile(master.c_str()), master, "rt");
    const Kept errorKept = open(keptTemplateFile(error.c_str()), error, "rt");
    for (const Kept& kept : {logKept, masterKept, errorKept}) {
        ASSERT_NE(kept.slot, nullptr);
        ASSERT_GE(kept.descriptor, 0);
        EXPECT_TRUE(isOpen(kept.descriptor));
    }
    // Each template in a slot of its own, found again by its name.
    EXPECT_NE(masterKept.slot, errorKept.slot);
    EXPECT_EQ(keptTemplateFile(master.c_str()), masterKept.slot);
    EXPECT_EQ(keptTemplateFile(error.c_str()), errorKept.slot);
    EXPECT_EQ(openKeptWithRetry(masterKept.slot, master.c_str(), "rt"), masterKept.descriptor);

    keepBetweenRequests(false);
    for (const Kept& kept : {logKept, masterKept, errorKept}) {
        EXPECT_FALSE(isOpen(kept.descriptor));
        EXPECT_EQ(kept.slot->descriptor, -1);
    }
    EXPECT_EQ(keptLogFile(), nullptr);
    EXPECT_EQ(keptTemplateFile(master.c_str()), nullptr);
}

}  // namespace
