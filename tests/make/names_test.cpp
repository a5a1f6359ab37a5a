// Folder and file names a shared family folder holds: each photo is
// published with its pages, and no output takes a name that a control file
// or a file system cannot hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cgi/cgi_harness.h"
#include "make/control_writer.h"
#include "make_fixture.h"

namespace maketest {
namespace {

std::string decoded(const std::string& reference) {
    std::string path;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (reference[i] == '%' && i + 2 < reference.size()) {
            path += static_cast<char>(std::stoi(reference.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += reference[i];
        }
    }
    return path;
}

// The references of a photo line: thumbnail, image and each download's target.
std::vector<std::string> referencesOf(const std::vector<std::string>& tokens) {
    std::vector<std::string> references{tokens[0], tokens[1]};
    const int count = std::stoi(tokens[2]);
    for (int slot = 0; slot < count; ++slot)
        references.push_back(tokens[4 + 2 * slot]);
    return references;
}

struct Found {
    std::string control;  // line 1 of the control file that lists the photo
    std::vector<std::string> tokens;
};

// The photo line whose description is `description`, in any control file of the site.
Found lineDescribed(const std::string& site, const std::string& description) {
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        if (entry.path().extension() != ".ctl")
            continue;
        const std::string text = readText(entry.path().string());
        for (const auto& tokens : photoLines(text))
            if (tokens.size() > 3 && tokens.back() == description)
                return Found{text.substr(0, text.find('\n')), tokens};
    }
    return {};
}

TEST_F(MakeTest, EveryNameIsPublishedUnderNamesThatControlFilesAndFileSystemsHold) {
    const struct {
        const char* what;
        std::string photo;
        std::vector<std::string> options;
    } cases[] = {
        {"a folder with a line feed", "line\nfeed/a.jpg", {}},
        {"a folder with a line feed, made flat", "line\nfeed/a.jpg", {"--flat"}},
        {"a file with a line feed", "a\nb.jpg", {}},
        {"a file with a tab", "tab\there.jpg", {}},
        {"a file name of 251 bytes", std::string(247, 'n') + ".jpg", {}},
        {"a file name of 255 bytes", std::string(251, 'm') + ".jpg", {}},
        {"a PNG whose web copy adds to a long name", std::string(240, 'p') + ".png", {}},
        {"a clip with a line feed", "clip\none.mp4", {}},
    };
    const bool clips = std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool clip = c.photo.ends_with(".mp4");
        if (clip && !clips)
            continue;  // ffmpeg is not installed: the clip case cannot be made
        fs::remove_all(scratch.path("photos"));
        fs::remove_all(site());
        drawPhoto(photo("plain.jpg"), 60, 40);
        if (clip) {
            const std::string command =
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                "-c:v libx264 -pix_fmt yuv420p " +
                shellQuoted(photo(c.photo));
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        } else {
            drawPhoto(photo(c.photo), 60, 40);
        }
        scratch.write("photos/" + fs::path(c.photo).replace_extension(".txt").string(), "the case");
        const ToolRun run = make(c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(clip ? "1 photo and 1 clip in " : "2 photos in "), std::string::npos) << run.err;

        const Found found = lineDescribed(site(), "the case");
        ASSERT_FALSE(found.tokens.empty()) << "no control file lists the photo";
        for (const std::string& reference : referencesOf(found.tokens)) {
            SCOPED_TRACE(reference);
            ASSERT_EQ(reference.front(), '/');
            EXPECT_TRUE(fs::is_regular_file(site(decoded(reference.substr(1)))));
        }
        for (const auto& entry : fs::recursive_directory_iterator(site())) {
            const std::string name = entry.path().filename().string();
            EXPECT_LE(name.size(), 255u) << entry.path();
            EXPECT_FALSE(holdsControlByte(entry.path().lexically_relative(site()).string())) << entry.path();
        }

        // Its gallery's page shows it, and the whole collection checks clean.
        const cgi::CgiResponse page =
            cgi::runCgi(site(), cgi::getRequest("control=" + encodeReference(found.control) + "&base=0&length=20"));
        ASSERT_TRUE(cgi::isCleanResponse(page));
        EXPECT_NE(page.out.find("srcset=\"" + found.tokens[0] + " 2x\""), std::string::npos) << page.out;
        const ToolRun check = runGallery(scratch, {"check", site(), "--user", currentUser()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
}

}  // namespace
}  // namespace maketest
