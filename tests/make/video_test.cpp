// Clips beside photos: the built tool run on clips that ffmpeg generates
// here, small and a few seconds long, and its outputs read back with
// ffprobe and libvips.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cgi/cgi_harness.h"
#include "check/gallery_check.h"
#include "make/json_value.h"
#include "make_fixture.h"

namespace maketest {
namespace {

// A command's standard output (its errors go to the test's log).
std::string outputOf(const std::string& command) {
    std::FILE* pipe = ::popen((boundedCommand() + command).c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, got);
    ::pclose(pipe);
    return text;
}

std::string quotedAll(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words)
        command += shellQuoted(word) + " ";
    return command;
}

// Generates a clip with ffmpeg: `arguments` are its inputs and settings.
void makeClip(const std::string& file, const std::vector<std::string>& arguments) {
    fs::create_directories(fs::path(file).parent_path());
    std::vector<std::string> words{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.push_back(file);
    ASSERT_EQ(std::system((boundedCommand() + quotedAll(words)).c_str()), 0) << quotedAll(words);
}

// ffprobe's whole report on a file, parsed.
JsonValue probe(const std::string& file) {
    const std::string json = outputOf(quotedAll({"ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                                                 "-show_streams", file}));
    return parseJson(json).value_or(JsonValue{});
}

const JsonValue* streamOf(const JsonValue& report, const std::string& type) {
    for (const JsonValue& stream : report["streams"].items)
        if (stream["codec_type"].str() == type)
            return &stream;
    return nullptr;
}

// The frame as a player shows it: the stored one turned by its display matrix.
std::pair<int, int> shownSize(const JsonValue& video) {
    int width = static_cast<int>(video["width"].number());
    int height = static_cast<int>(video["height"].number());
    for (const JsonValue& side : video["side_data_list"].items)
        if (static_cast<int>(side["rotation"].number()) % 180 != 0)
            std::swap(width, height);
    return {width, height};
}

// Every tag of the file's format and streams, "key=value" joined.
std::string allTags(const JsonValue& report) {
    std::string tags;
    for (const auto& [key, value] : report["format"]["tags"].members)
        tags += key + "=" + value.str() + "\n";
    for (const JsonValue& stream : report["streams"].items)
        for (const auto& [key, value] : stream["tags"].members)
            tags += key + "=" + value.str() + "\n";
    return tags;
}

// The packets' checksums, stream by stream: equal when every packet was copied.
std::string streamHashes(const std::string& file) {
    return outputOf(quotedAll({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0", "-c", "copy", "-f",
                               "streamhash", "-hash", "md5", "-"}));
}

std::string hashOfStream(const std::string& hashes, char type) {
    std::istringstream lines(hashes);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 3 && line[2] == type)
            return line.substr(line.find('=') + 1);
    return "";
}

// A solid frame of `colour` for `seconds`, with a blue right half when
// `halves`, so that a turn shows.
std::vector<std::string> solid(const std::string& colour, int seconds, bool halves = false) {
    std::string source =
        "color=c=" + colour + ":size=320x240:rate=25:duration=" + std::to_string(seconds) + ",format=yuv420p";
    if (halves)
        source += ",drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill";
    return {"-f", "lavfi", "-i", source};
}

const std::vector<std::string> testPattern = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3"};
const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=3"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

double meanOf(const std::string& picture) { return vips::VImage::new_from_file(picture.c_str()).avg(); }

std::vector<double> pixelOf(const std::string& picture, double xFraction, double yFraction) {
    const vips::VImage image = vips::VImage::new_from_file(picture.c_str());
    return image.getpoint(static_cast<int>(image.width() * xFraction), static_cast<int>(image.height() * yFraction));
}

class VideoTest : public MakeTest {
protected:
    void SetUp() override {
        MakeTest::SetUp();
        if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
            GTEST_SKIP() << "ffmpeg is not installed";
    }

    std::string lineOf(const std::string& name) const {
        for (const std::vector<std::string>& tokens : photoLines(control()))
            if (tokens.size() > 1 && tokens[1].find("/" + name + ".jpg") != std::string::npos)
                return quotedAll(tokens);
        return "";
    }

    std::vector<std::string> tokensOf(const std::string& name) const {
        for (const std::vector<std::string>& tokens : photoLines(control()))
            if (tokens.size() > 1 && tokens[1] == "/photos/" + name + ".jpg")
                return tokens;
        return {};
    }
};

// Each kind of clip comes out as H.264 in MP4 that a browser plays, upright,
// encoded only when it is not that already; its line holds the web copy in
// slots 0 and 6 and the original in slot 1.
TEST_F(VideoTest, EachClipBecomesAPlayableWebCopyWithPosterAndDownloads) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool remuxed;
        int shownWidth;
        int shownHeight;
        bool hasAudio;
    };
    const std::vector<Case> cases = {
        {"h264.mp4", joined({testPattern, tone, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}}), true,
         320, 240, true},
        {"hevc.mov",
         joined({testPattern,
                 tone,
                 {"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1", "-c:a", "aac"}}),
         false, 320, 240, true},
        {"vp9.webm", joined({testPattern, {"-c:v", "libvpx-vp9", "-deadline", "realtime"}}), false, 320, 240, false},
        // 10 bits and HDR: tone-mapped to 8-bit BT.709.
        {"pq10.mp4",
         joined({testPattern,
                 {"-c:v", "libx264", "-pix_fmt", "yuv420p10le", "-color_trc", "smpte2084", "-color_primaries",
                  "bt2020", "-colorspace", "bt2020nc"}}),
         false, 320, 240, false},
        // Turned by the display matrix: remuxed, the matrix stays and turns it.
        {"turned.mp4", joined({solid("red", 3, true), {"-c:v", "libx264", "-metadata:s:v:0", "rotate=90"}}), true,
         240, 320, false},
        // Turned and encoded: the frames themselves come out upright.
        {"turned.mov",
         joined({solid("red", 3, true),
                 {"-c:v", "libx265", "-x265-params", "log-level=error", "-metadata:s:v:0", "rotate=90"}}),
         false, 240, 320, false},
        // Larger than the web copy's size: scaled down, never up.
        {"large.mp4",
         joined({{"-f", "lavfi", "-i", "testsrc=size=1600x900:rate=25:duration=1"}, {"-c:v", "libx264"}}), false,
         1280, 720, false},
    };
    for (const Case& clip : cases) {
        std::string file = photo(clip.name);
        if (std::string(clip.name) == "turned.mp4") {
            // ffmpeg writes a rotation when it copies a stream, not when it encodes one.
            makeClip(scratch.path("plain.mp4"), clip.arguments);
            makeClip(file, {"-i", scratch.path("plain.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
        } else if (std::string(clip.name) == "turned.mov") {
            makeClip(scratch.path("plain.mov"), clip.arguments);
            makeClip(file, {"-i", scratch.path("plain.mov"), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
        } else {
            makeClip(file, clip.arguments);
        }
    }

    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;

    for (const Case& clip : cases) {
        SCOPED_TRACE(clip.name);
        const std::string name = clip.name;
        const std::string webName = name.ends_with(".mp4") ? name : name + ".mp4";
        const std::string web = site("photos/" + webName);
        const JsonValue report = probe(web);
        const JsonValue* video = streamOf(report, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ((*video)["codec_name"].str(), "h264");
        EXPECT_EQ((*video)["pix_fmt"].str(), "yuv420p");
        EXPECT_NE((*video)["profile"].str().find("High"), std::string::npos);
        EXPECT_EQ((*video)["profile"].str().find("10"), std::string::npos);
        EXPECT_NE(report["format"]["format_name"].str().find("mp4"), std::string::npos);
        EXPECT_EQ(shownSize(*video), std::make_pair(clip.shownWidth, clip.shownHeight));
        EXPECT_EQ(streamOf(report, "audio") != nullptr, clip.hasAudio);
        if (clip.hasAudio) {
            EXPECT_EQ((*streamOf(report, "audio"))["codec_name"].str(), "aac");
        }
        if (name == "pq10.mp4") {
            EXPECT_EQ((*video)["color_transfer"].str(), "bt709");
        }
        // Remuxed: the very packets of the clip; encoded: others.
        const std::string sourceVideo = hashOfStream(streamHashes(photo(name)), 'v');
        ASSERT_FALSE(sourceVideo.empty());
        EXPECT_EQ(hashOfStream(streamHashes(web), 'v') == sourceVideo, clip.remuxed);
        // faststart: the index comes before the media data.
        const std::string head = readText(web).substr(0, 4096);
        EXPECT_NE(head.find("moov"), std::string::npos);

        // The poster, upright, at the clip's shown size; the thumbnail from it.
        const std::string poster = site("photos/" + name + ".jpg");
        const vips::VImage picture = vips::VImage::new_from_file(poster.c_str());
        const int longSide = std::max(clip.shownWidth, clip.shownHeight);
        const double scale = name == "large.mp4" ? 1600.0 / 1280 : 1.0;
        EXPECT_EQ(picture.width(), static_cast<int>(clip.shownWidth * scale));
        EXPECT_EQ(picture.height(), static_cast<int>(clip.shownHeight * scale));
        EXPECT_LE(std::max(picture.width(), picture.height()), 1600);
        const vips::VImage thumb = vips::VImage::new_from_file(site("thumbs/" + name + ".jpg").c_str());
        EXPECT_EQ(std::max(thumb.width(), thumb.height()), std::min(400, longSide));
        if (name.starts_with("turned")) {
            // Red and blue halves side by side come out one above the other.
            const std::vector<double> top = pixelOf(poster, 0.5, 0.1);
            const std::vector<double> bottom = pixelOf(poster, 0.5, 0.9);
            const std::vector<double> topLeft = pixelOf(poster, 0.1, 0.1);
            const std::vector<double> topRight = pixelOf(poster, 0.9, 0.1);
            EXPECT_GT(std::abs(top[0] - bottom[0]), 100);
            EXPECT_LT(std::abs(topLeft[0] - topRight[0]), 30);
        }

        // Its line: the web copy as download 0 and 7, the original as 1,
        // nothing in the facts' slot 6, and the thumbnail as the player's
        // poster in slot 8.
        const std::vector<std::string> tokens = tokensOf(name);
        ASSERT_GE(tokens.size(), 21u) << control();
        EXPECT_EQ(tokens[0], "/thumbs/" + name + ".jpg");
        EXPECT_EQ(tokens[2], "9");
        const std::string seconds = name == "large.mp4" ? "0:01" : "0:03";
        EXPECT_EQ(tokens[3], "Video (" + std::to_string(clip.shownWidth) + " \xc3\x97 " +
                                 std::to_string(clip.shownHeight) + ", " + seconds + ")");
        EXPECT_EQ(tokens[4], "/photos/" + webName);
        EXPECT_TRUE(tokens[5].starts_with("Original (")) << tokens[5];
        EXPECT_TRUE(tokens[5].ends_with(" kB)")) << tokens[5];
        EXPECT_EQ(tokens[6], "/originals/" + name);
        EXPECT_EQ(tokens[15], "<!---->");
        EXPECT_EQ(tokens[17], tokens[3]);
        EXPECT_EQ(tokens[18], "/photos/" + webName);
        EXPECT_EQ(tokens[19], "poster");
        EXPECT_EQ(tokens[20], tokens[0]);
    }

    // The check knows the slots and finds every file the lines name.
    CheckOptions check;
    check.dir = site();
    check.control = "gallery.ctl";
    check.siteRoot = site();
    check.user = currentUser();
    const CheckReport report = checkGallery(check);
    for (const Finding& finding : report.findings)
        ADD_FAILURE() << finding.file << ":" << finding.line << ": " << finding.text;

    // A rerun leaves every clip as it is; a changed clip alone is made again.
    const std::map<std::string, long long> before = fileTimes(site());
    const ToolRun again = make();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("0 made, 7 up to date"), std::string::npos) << again.err;
    EXPECT_EQ(fileTimes(site()), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    makeClip(photo("vp9.webm"), joined({testPattern, {"-c:v", "libvpx-vp9", "-deadline", "realtime"}}));
    const ToolRun changed = make();
    EXPECT_NE(changed.err.find("1 made, 6 up to date"), std::string::npos) << changed.err;

    // A web copy that is not there is found missing through its slots.
    fs::remove(site("photos/h264.mp4"));
    const CheckReport missing = checkGallery(check);
    int named = 0;
    for (const Finding& finding : missing.findings)
        named += finding.text.find("\"/photos/h264.mp4\" names") != std::string::npos ? 1 : 0;
    EXPECT_EQ(named, 1);  // once, though downloads 0 and 6 both name it
}

// The poster is the first frame from 1 s on that is neither near black nor
// near white; the thumbnail carries the play mark and the duration.
// An index counts an album's clips apart from its photos, as the summary
// does, and an album of clips alone says so.
TEST_F(VideoTest, AnIndexEntryCountsPhotosAndClipsApart) {
    drawPhoto(photo("Mixed/a.jpg"), 40, 30);
    drawPhoto(photo("Mixed/b.jpg"), 40, 30);
    makeClip(photo("Mixed/c.mp4"), joined({testPattern, {"-c:v", "libx264"}}));
    makeClip(photo("Clips/d.mp4"), joined({testPattern, {"-c:v", "libx264"}}));
    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("gallery make: 2 photos and 2 clips in "), std::string::npos) << run.err;
    std::vector<std::string> counts;
    for (const std::vector<std::string>& entry : photoLines(control()))
        counts.push_back(entry.back());
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<std::string>{"1 clip", "2 photos and 1 clip"}));
}

TEST_F(VideoTest, PosterSkipsADarkStartAndTheThumbnailShowsThePlayMark) {
    makeClip(photo("fade.mp4"), joined({solid("black", 1),
                                        solid("green", 1),
                                        solid("white", 1),
                                        {"-filter_complex", "[0][1][2]concat=n=3:v=1:a=0", "-c:v", "libx264"}}));
    makeClip(photo("bright.mp4"), joined({solid("white", 2), {"-c:v", "libx264"}}));
    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<double> poster = pixelOf(site("photos/fade.mp4.jpg"), 0.1, 0.1);
    EXPECT_LT(poster[0], 60);
    EXPECT_GT(poster[1], 90);  // green, not the black start nor the white end
    // A clip of nothing but white takes its first frame.
    EXPECT_GT(meanOf(site("photos/bright.mp4.jpg")), 240);

    // The thumbnail: green at the corner, a white mark a little right of the
    // centre inside a darkened disc, the duration at the bottom right.
    const std::string thumb = site("thumbs/fade.mp4.jpg");
    const std::vector<double> corner = pixelOf(thumb, 0.1, 0.1);
    const std::vector<double> mark = pixelOf(thumb, 0.52, 0.5);
    const std::vector<double> disc = pixelOf(thumb, 0.5, 0.36);
    EXPECT_GT(corner[1], 90);
    EXPECT_GT(mark[0], 200);
    EXPECT_GT(mark[2], 200);
    EXPECT_LT(disc[1], corner[1] * 0.7);
    // The duration's white figures stand in the bottom right corner, where
    // the picture has no red; the large poster stays unmarked.
    const vips::VImage small = vips::VImage::new_from_file(thumb.c_str());
    const vips::VImage box = small.extract_area(small.width() * 3 / 4, small.height() * 7 / 8, small.width() / 4 - 2,
                                                small.height() / 8 - 2);
    EXPECT_GT(box[0].max(), 200);
    EXPECT_LT(small.extract_area(0, small.height() * 7 / 8, small.width() / 4, small.height() / 8 - 2)[0].max(), 60);
    EXPECT_GT(pixelOf(site("photos/fade.mp4.jpg"), 0.5, 0.36)[1], 90);
}

// Location: gone from the published original (every packet kept, the
// creation time too) and from the web copy, unless --keep-location; a clip
// without one is linked.
TEST_F(VideoTest, LocationIsRemovedFromTheOriginalAndTheWebCopy) {
    makeClip(photo("placed.mov"),
             joined({testPattern,
                     tone,
                     {"-c:v", "libx264", "-c:a", "aac", "-movflags", "use_metadata_tags", "-metadata",
                      "com.apple.quicktime.location.ISO6709=+48.8577+002.2950/", "-metadata",
                      "location=+48.8577+002.2950/", "-metadata", "creation_time=2024-05-01T08:30:00Z"}}));
    makeClip(photo("placed.mp4"),
             joined({testPattern, {"-c:v", "libx264", "-metadata", "location=+35.6586+139.7454/"}}));
    makeClip(photo("plain.mp4"), joined({testPattern, {"-c:v", "libx264"}}));
    ASSERT_NE(allTags(probe(photo("placed.mov"))).find("ISO6709"), std::string::npos);

    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"placed.mov", "placed.mp4"}) {
        SCOPED_TRACE(name);
        const std::string original = site(std::string("originals/") + name);
        const std::string tags = allTags(probe(original));
        EXPECT_EQ(tags.find("location"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("ISO6709"), std::string::npos) << tags;
        EXPECT_EQ(streamHashes(original), streamHashes(photo(name)));
        const std::string webName = std::string(name).ends_with(".mp4") ? name : std::string(name) + ".mp4";
        const std::string webTags = allTags(probe(site("photos/" + webName)));
        EXPECT_EQ(webTags.find("location"), std::string::npos) << webTags;
        EXPECT_EQ(webTags.find("ISO6709"), std::string::npos) << webTags;
    }
    EXPECT_NE(allTags(probe(site("originals/placed.mov"))).find("creation_time=2024-05-01T08:30:00"),
              std::string::npos);
    struct stat source {};
    struct stat published {};
    ASSERT_EQ(::stat(photo("plain.mp4").c_str(), &source), 0);
    ASSERT_EQ(::stat(site("originals/plain.mp4").c_str(), &published), 0);
    EXPECT_EQ(source.st_ino, published.st_ino);

    const ToolRun kept = runGallery(scratch, {"make", scratch.path("photos"), "--out", scratch.path("kept"), "--jobs",
                                              "2", "--keep-location"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    ASSERT_EQ(::stat(photo("placed.mov").c_str(), &source), 0);
    ASSERT_EQ(::stat(scratch.path("kept/originals/placed.mov").c_str(), &published), 0);
    EXPECT_EQ(source.st_ino, published.st_ino);
}

// What is not a clip that can be made is named and skipped; a sound file
// and a live photo's motion pass in silence; without ffmpeg every clip is
// named and skipped, and the photos are made.
TEST_F(VideoTest, UnmakeableClipsAreNamedAndSkippedAndOthersPassInSilence) {
    drawPhoto(photo("live.jpg"), 64, 48);
    makeClip(photo("live.mov"), joined({solid("green", 2), {"-c:v", "libx264"}}));
    drawPhoto(photo("long.jpg"), 64, 48);
    makeClip(photo("long.mov"), joined({solid("green", 5), {"-c:v", "libx264"}}));
    makeClip(photo("voice.mp4"), joined({tone, {"-c:a", "aac"}}));
    makeClip(photo("voice.m4a"), joined({tone, {"-c:a", "aac"}}));
    makeClip(scratch.path("whole.mp4"), joined({testPattern, {"-c:v", "libx264"}}));
    {
        const std::string whole = readText(scratch.path("whole.mp4"));
        std::ofstream cut(photo("cut.mp4"), std::ios::binary);
        cut.write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
    }
    {
        std::ofstream notes(photo("notes.mkv"));
        notes << "not a video\n";
    }

    const ToolRun dry = make({"--dry-run"});
    EXPECT_EQ(dry.status, 1) << dry.err;
    EXPECT_NE(dry.out.find("would leave out live.mov"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("would make long.mov"), std::string::npos) << dry.out;
    EXPECT_FALSE(fs::exists(site()));

    const ToolRun run = make();
    EXPECT_EQ(run.status, 1) << run.err;
    for (const char* name : {"voice.mp4", "cut.mp4", "notes.mkv"})
        EXPECT_NE(run.err.find(std::string("gallery make: ") + name + ": "), std::string::npos) << name << run.err;
    EXPECT_NE(run.err.find("voice.mp4: no video in it"), std::string::npos) << run.err;
    for (const char* name : {"voice.m4a", "live.mov", "long.mov"})
        EXPECT_EQ(run.err.find(name), std::string::npos) << name << run.err;
    EXPECT_NE(run.err.find("gallery make: 2 photos and 1 clip in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("3 skipped"), std::string::npos) << run.err;
    const std::string text = control();
    EXPECT_EQ(text.find("live.mov"), std::string::npos);
    EXPECT_NE(text.find("/photos/long.mov.mp4"), std::string::npos);
    EXPECT_NE(text.find("/photos/live.jpg"), std::string::npos);
    EXPECT_FALSE(fs::exists(site("photos/live.mov.mp4")));

    const ToolRun without =
        runGallery(scratch, {"make", scratch.path("photos"), "--out", scratch.path("bare"), "--jobs", "2"},
                   {"PATH=/nonexistent"});
    EXPECT_EQ(without.status, 1) << without.err;
    EXPECT_NE(without.err.find("long.mov: ffmpeg is not installed"), std::string::npos) << without.err;
    EXPECT_TRUE(fs::exists(scratch.path("bare/photos/long.jpg")));
}

// Clips and photos stand in one order of their dates in local time: a
// clip's QuickTime date as recorded, else its creation time (UTC) turned
// into the zone the tool runs in, here two hours east.
TEST_F(VideoTest, ClipsAndPhotosInterleaveByDateAcrossATimeZone) {
    for (const char* hour : {"10", "11", "12"}) {
        const std::string file = photo(std::string("p") + hour + ".jpg");
        drawPhoto(file, 64, 48);
        writeMetadata(file,
                      Metadata{{{"Exif.Photo.DateTimeOriginal", std::string("2024:05:01 ") + hour + ":00:00"}}});
    }
    // 08:30 UTC is 10:30 two hours east.
    makeClip(photo("a-utc.mp4"),
             joined({testPattern, {"-c:v", "libx264", "-metadata", "creation_time=2024-05-01T08:30:00Z"}}));
    // Its QuickTime date says 11:30 where it was recorded; its UTC time
    // (14:45 here) is not the one taken.
    makeClip(photo("b-local.mov"), joined({testPattern,
                                           {"-c:v", "libx264", "-movflags", "use_metadata_tags", "-metadata",
                                            "com.apple.quicktime.creationdate=2024-05-01T11:30:00+0200", "-metadata",
                                            "creation_time=2024-05-01T12:45:00Z"}}));
    makeClip(photo("c-undated.mp4"), joined({testPattern, {"-c:v", "libx264"}}));

    const ToolRun run =
        runGallery(scratch, {"make", scratch.path("photos"), "--out", site(), "--jobs", "2"}, {"TZ=UTC-2"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> order;
    for (const std::vector<std::string>& tokens : photoLines(control()))
        order.push_back(tokens.at(1));
    const std::vector<std::string> expected = {"/photos/p10.jpg", "/photos/a-utc.mp4.jpg",
                                               "/photos/p11.jpg", "/photos/b-local.mov.jpg",
                                               "/photos/p12.jpg", "/photos/c-undated.mp4.jpg"};
    EXPECT_EQ(order, expected);

    // The page with the clip selected: its cell's player holds the web copy
    // with its thumbnail as the poster; a photo's player holds nothing.
    const cgi::CgiResponse page =
        cgi::runCgi(site(), cgi::getRequest("control=gallery.ctl&base=0&length=5&selected=1"));
    ASSERT_TRUE(cgi::isCleanResponse(page));
    EXPECT_NE(page.out.find("<img id=\"p1\" "), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("<video src=\"/photos/a-utc.mp4\" poster=\"/thumbs/a-utc.mp4.jpg\" controls "
                            "preload=\"none\">"),
              std::string::npos)
        << page.out;
    EXPECT_NE(page.out.find("<video src=\"\" poster=\"\" controls preload=\"none\">"), std::string::npos);
    EXPECT_NE(page.out.find("#p1+[src$=mp4]{display:block}"), std::string::npos);

    // A clip that is gone takes its poster, thumbnail, web copy and original along with --prune.
    fs::remove(photo("c-undated.mp4"));
    const ToolRun pruned = make({"--prune"});
    EXPECT_EQ(pruned.status, 0) << pruned.err;
    for (const char* output :
         {"photos/c-undated.mp4", "photos/c-undated.mp4.jpg", "thumbs/c-undated.mp4.jpg", "originals/c-undated.mp4"})
        EXPECT_FALSE(fs::exists(site(output))) << output;
    EXPECT_TRUE(fs::exists(site("photos/a-utc.mp4")));
}

// A run stopped while ffmpeg encodes kills it and leaves no part behind.
TEST_F(VideoTest, AStoppedRunKillsItsEncoderAndLeavesNoPart) {
    makeClip(photo("long.webm"), {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=30", "-c:v",
                                  "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"});
    const pid_t tool = startGallery(scratch, {"make", scratch.path("photos"), "--out", site(), "--jobs", "1"});
    const auto started = std::chrono::steady_clock::now();
    while (partFiles(site("photos")).empty() || !fs::exists(site("photos/long.webm.jpg"))) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "no web copy was begun";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(tool, SIGTERM);
    int status = 0;
    ASSERT_TRUE(endsWithin(tool, std::chrono::seconds(20), &status, "gallery make sent SIGTERM"));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(partFiles(site()).empty());
    EXPECT_FALSE(fs::exists(site("photos/long.webm.mp4")));
    // No ffmpeg writes into the gallery any more.
    // The bracket keeps the pattern from matching the shell that runs pgrep.
    const std::string running = outputOf("pgrep -f " + shellQuoted("[f]fmpeg.*" + site("photos")));
    EXPECT_TRUE(running.empty()) << running;
}

}  // namespace
}  // namespace maketest
