// Clips beside photos: the built tool run on clips that ffmpeg generates
// here, small and a few seconds long, and its outputs read back with
// ffprobe and libvips.
#include <fcntl.h>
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
#include "make/media_file.h"
#include "make/video_clip.h"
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

// The published original is a copy of the clip's video and sound, packet
// for packet, in its own kind of container, never a link to the clip: of
// its tags only the listed ones go along (date, camera, the owner's words),
// of its streams no subtitles or data, and nothing of its location unless
// --keep-location. The web copy, poster and thumbnail are made as ever.
TEST_F(VideoTest, EachOriginalIsACopyOfItsStreamsWithTheListedTagsAlone) {
    const std::vector<std::string> tiny = joined({{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"},
                                                  {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"}});
    {
        std::ofstream subtitles(scratch.path("track.srt"));
        subtitles << "1\n00:00:00,000 --> 00:00:01,000\nGPS 48.8577 N 2.2950 E\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> tags;     // -metadata words when the clip is made
        std::vector<std::string> kept;     // "key=value" in the original, lower case
        std::vector<std::string> dropped;  // no tag of the original holds these
        std::pair<int, int> shown;
        const char* otherStream;  // a stream beside the video and sound, which the original drops
    };
    const std::vector<Case> cases = {
        {"plain.mp4",
         {"-metadata", "title=Picnic", "-metadata", "artist=Ann", "-metadata", "comment=by the river", "-metadata",
          "copyright=Ann 2024", "-metadata", "creation_time=2024-05-01T08:30:00Z", "-metadata",
          "location=+48.8577+002.2950/", "-metadata", "genre=Holiday"},
         {"title=picnic", "artist=ann", "comment=by the river", "copyright=ann 2024",
          "creation_time=2024-05-01t08:30"},
         {"location", "genre", "48.8577"},
         {64, 48},
         nullptr},
        // A phone's QuickTime names, turned by its display matrix, with a
        // timecode track.
        {"turned.mov",
         {"-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.make=Acme", "-metadata",
          "com.apple.quicktime.model=Phone 7", "-metadata",
          "com.apple.quicktime.creationdate=2024-05-01T10:30:00+0200", "-metadata",
          "com.apple.quicktime.location.ISO6709=+48.8577+002.2950/", "-metadata",
          "com.apple.quicktime.software=Tracker 2", "-metadata:s:v:0", "rotate=90", "-timecode", "01:00:00:00"},
         {"com.apple.quicktime.make=acme", "com.apple.quicktime.model=phone 7",
          "com.apple.quicktime.creationdate=2024-05-01t10:30:00+0200"},
         {"location", "iso6709", "software", "timecode", "48.8577"},
         {48, 64},
         "data"},
        // Matroska's own tags, and a subtitle track of positions, as drones write.
        {"plain.mkv",
         {"-metadata", "title=Picnic", "-metadata", "make=Acme", "-metadata", "model=Cam 2", "-metadata",
          "creation_time=2024-05-01T08:30:00Z", "-metadata", "location=+48.8577+002.2950/", "-metadata",
          "encoded_by=Tracker 2"},
         {"title=picnic", "make=acme", "model=cam 2", "creation_time=2024-05-01t08:30"},
         {"location", "encoded_by", "48.8577"},
         {64, 48},
         "subtitle"},
    };
    for (const Case& clip : cases) {
        const std::string name = clip.name;
        const std::string plain = scratch.path("plain-" + name);
        if (name.ends_with(".mkv")) {
            makeClip(plain, joined({tiny,
                                    {"-i", scratch.path("track.srt"), "-map", "0", "-map", "1", "-map", "2", "-c:v",
                                     "libx264", "-c:a", "aac", "-c:s", "srt"}}));
        } else {
            makeClip(plain, joined({tiny, {"-c:v", "libx264", "-c:a", "aac"}}));
        }
        // Tags go in by a copy, as ffmpeg writes a rotation only when it copies.
        makeClip(photo(name), joined({{"-i", plain, "-map", "0", "-c", "copy"}, clip.tags}));
        const std::string tags = allTags(probe(photo(name)));
        ASSERT_NE(tags.find("48.8577"), std::string::npos) << name << ": " << tags;
        if (clip.otherStream != nullptr) {
            ASSERT_NE(streamOf(probe(photo(name)), clip.otherStream), nullptr) << name;
        }
    }

    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;
    const ToolRun kept = runGallery(scratch, {"make", scratch.path("photos"), "--out", scratch.path("kept"), "--jobs",
                                              "2", "--keep-location"});
    ASSERT_EQ(kept.status, 0) << kept.err;

    for (const Case& clip : cases) {
        SCOPED_TRACE(clip.name);
        const std::string name = clip.name;
        const std::string webName = name.ends_with(".mp4") ? name : name + ".mp4";
        for (const std::string& output : {"photos/" + webName, "photos/" + name + ".jpg", "thumbs/" + name + ".jpg"})
            EXPECT_TRUE(fs::exists(site(output))) << output;
        for (const std::string& original : {site("originals/" + name), scratch.path("kept/originals/" + name)}) {
            struct stat source {};
            struct stat published {};
            ASSERT_EQ(::stat(photo(name).c_str(), &source), 0);
            ASSERT_EQ(::stat(original.c_str(), &published), 0) << original;
            EXPECT_NE(source.st_ino, published.st_ino) << original << " is a link to the clip";
            const JsonValue report = probe(original);
            const JsonValue sourceReport = probe(photo(name));
            EXPECT_EQ(report["format"]["format_name"].str(), sourceReport["format"]["format_name"].str());
            // The video and the sound, every packet, and no other stream.
            const std::string hashes = streamHashes(original);
            const std::string sourceHashes = streamHashes(photo(name));
            EXPECT_EQ(hashOfStream(hashes, 'v'), hashOfStream(sourceHashes, 'v'));
            EXPECT_EQ(hashOfStream(hashes, 'a'), hashOfStream(sourceHashes, 'a'));
            ASSERT_EQ(report["streams"].items.size(), 2u) << original;
            ASSERT_NE(streamOf(report, "video"), nullptr);
            EXPECT_NE(streamOf(report, "audio"), nullptr);
            EXPECT_EQ(shownSize(*streamOf(report, "video")), clip.shown);
            const std::string tags = lowerCase(allTags(report));
            for (const std::string& tag : clip.kept)
                EXPECT_NE(tags.find(tag), std::string::npos) << tag << " is not in " << original << ":\n" << tags;
            const bool keepsLocation = original.find("/kept/") != std::string::npos;
            for (const std::string& tag : clip.dropped) {
                const bool location = tag == "location" || tag == "iso6709" || tag == "48.8577";
                EXPECT_EQ(tags.find(tag) != std::string::npos, keepsLocation && location)
                    << tag << " in " << original << ":\n"
                    << tags;
            }
        }
    }
    // The coordinates are in no file of the gallery made without them.
    for (const auto& entry : fs::recursive_directory_iterator(site()))
        if (entry.is_regular_file()) {
            EXPECT_EQ(readText(entry.path().string()).find("48.8577"), std::string::npos) << entry.path();
        }
    // A gallery that linked its originals has them replaced by copies.
    EXPECT_NE(make().err.find("0 made, 3 up to date"), std::string::npos);
    fs::remove(site("originals/plain.mp4"));
    fs::create_hard_link(photo("plain.mp4"), site("originals/plain.mp4"));
    const ToolRun relinked = make();
    EXPECT_NE(relinked.err.find("1 made, 2 up to date"), std::string::npos) << relinked.err;
    struct stat source {};
    struct stat published {};
    ASSERT_EQ(::stat(photo("plain.mp4").c_str(), &source), 0);
    ASSERT_EQ(::stat(site("originals/plain.mp4").c_str(), &published), 0);
    EXPECT_NE(source.st_ino, published.st_ino);
}

// Files named as clips that are not a video of their own: playlists, a
// manifest and a concat list that name a video outside the photo folder
// (under a linked folder the walk did not follow), a live playlist that
// never ends, and a clip whose XMP box holds its position. The lists are
// skipped with their reason; the run ends; nothing published holds the
// outside video, a list's text or the position.
TEST_F(VideoTest, AClipIsReadOnlyAsAContainerOfItsOwnFile) {
    const std::string elsewhere = scratch.path("elsewhere");
    makeClip(elsewhere + "/secret.mp4",
             {"-f", "lavfi", "-i", "testsrc=size=96x80:rate=10:duration=1", "-c:v", "libx264"});
    makeClip(elsewhere + "/secret.ts", {"-i", elsewhere + "/secret.mp4", "-c", "copy", "-f", "mpegts"});
    fs::create_directories(photo(""));
    fs::create_directory_symlink(elsewhere, photo("linked"));
    const std::string xmp =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"48,51.4620N\" "
        "exif:GPSLongitude=\"2,17.7000E\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    struct Case {
        const char* name;
        std::string text;    // the file's bytes; empty: a clip with the XMP box
        const char* reason;  // nullptr: it is made
        bool readsOutside;   // ffmpeg left to itself reads the outside video
    };
    const std::vector<Case> cases = {
        {"hls.mp4",
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + elsewhere +
             "/secret.ts\n#EXT-X-ENDLIST\n",
         "an HLS playlist, which names other files, not a video file", true},
        {"dash.mp4",
         "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
         "mediaPresentationDuration=\"PT1S\" minBufferTime=\"PT1S\" "
         "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet mimeType=\"video/mp4\">"
         "<Representation id=\"1\" bandwidth=\"100000\"><BaseURL>file://" +
             elsewhere + "/secret.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>\n",
         "a DASH manifest or other XML, which can name other files, not a video file", true},
        {"concat.mp4", "ffconcat version 1.0\nfile linked/secret.mp4\n",
         "an ffconcat list, which names other files, not a video file", true},
        // No end: left to itself, ffmpeg waits for more for ever.
        {"live.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + elsewhere + "/secret.ts\n",
         "an HLS playlist, which names other files, not a video file", false},
        {"placed.mp4", "", nullptr, false},
    };
    for (const Case& clip : cases) {
        if (!clip.text.empty()) {
            std::ofstream(photo(clip.name), std::ios::binary) << clip.text;
            continue;
        }
        makeClip(photo(clip.name),
                 joined({{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"}, {"-c:v", "libx264"}}));
        // A top-level uuid box of XMP, which ffprobe shows no tag of.
        const unsigned char uuid[] = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                      0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
        const std::uint32_t size = 8 + sizeof uuid + static_cast<std::uint32_t>(xmp.size());
        std::string box{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                        static_cast<char>(size)};
        box += "uuid";
        box.append(reinterpret_cast<const char*>(uuid), sizeof uuid);
        box += xmp;
        std::ofstream(photo(clip.name), std::ios::binary | std::ios::app) << box;
        const std::string tags = lowerCase(allTags(probe(photo(clip.name))));
        ASSERT_EQ(tags.find("gps"), std::string::npos) << tags;
        ASSERT_EQ(tags.find("location"), std::string::npos) << tags;
    }
    // The fixtures are what they claim: read as ffmpeg would guess them,
    // they give the outside video (96 × 80).
    for (const Case& clip : cases)
        if (clip.readsOutside) {
            const std::string widths = outputOf(quotedAll({"ffprobe", "-v", "error", "-show_entries", "stream=width",
                                                           "-of", "csv=p=0", photo(clip.name)}));
            EXPECT_TRUE(widths.starts_with("96\n")) << clip.name << ": " << widths;
        }

    const ToolRun run = make();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("linked: a link to a folder outside the photo folder; not followed"), std::string::npos)
        << run.err;
    for (const Case& clip : cases) {
        SCOPED_TRACE(clip.name);
        const std::string line = std::string("gallery make: ") + clip.name + ": ";
        if (clip.reason != nullptr) {
            EXPECT_NE(run.err.find(line + clip.reason), std::string::npos) << run.err;
            EXPECT_EQ(control().find(clip.name), std::string::npos);
        } else {
            EXPECT_EQ(run.err.find(line), std::string::npos) << run.err;
            EXPECT_TRUE(fs::exists(site(std::string("originals/") + clip.name)));
            EXPECT_EQ(hashOfStream(streamHashes(site(std::string("originals/") + clip.name)), 'v'),
                      hashOfStream(streamHashes(photo(clip.name)), 'v'));
        }
    }
    EXPECT_NE(run.err.find("4 skipped"), std::string::npos) << run.err;

    // Nothing published holds the outside video, a list or the position.
    const std::string secretVideo = readText(elsewhere + "/secret.mp4");
    const std::string secretStream = readText(elsewhere + "/secret.ts");
    ASSERT_GT(secretVideo.size(), 2000u);
    const std::vector<std::string> forbidden = {
        secretVideo.substr(secretVideo.size() / 2, 256),
        secretStream.substr(secretStream.size() / 2, 256),
        "#EXTM3U",
        "<MPD",
        "ffconcat",
        "GPSLatitude",
        "48,51.4620N",
        "2,17.7000E",
    };
    int published = 0;
    for (const auto& entry : fs::recursive_directory_iterator(site())) {
        if (!entry.is_regular_file())
            continue;
        ++published;
        const std::string file = entry.path().string();
        for (const char* name : {"hls.mp4", "dash.mp4", "concat.mp4", "live.mp4", "secret"})
            EXPECT_EQ(file.find(name), std::string::npos) << file;
        const std::string bytes = readText(file);
        for (const std::string& part : forbidden)
            EXPECT_EQ(bytes.find(part), std::string::npos) << file << " holds " << part.substr(0, 16);
    }
    EXPECT_GT(published, 4);
}

// A tool that never finishes (here ffmpeg reading a pipe that nothing
// writes, as a live stream would keep it) is stopped at its limit, and
// reaped, and nothing of its output is left.
TEST_F(VideoTest, AToolThatNeverFinishesIsStoppedAtItsLimitAndLeavesNoOutput) {
    const std::string stuck = scratch.path("stuck.ts");
    ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
    // Held open for writing, so that ffmpeg's open returns and its read waits.
    const int writer = ::open(stuck.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ClipInfo info;
    info.demuxer = "mpegts";
    info.videoStream = 0;
    info.stored = info.shown = ImageSize{64, 48};
    info.duration = 1;
    info.videoCodec = "h264";
    fs::create_directories(site("photos"));
    const std::chrono::milliseconds limit(300);
    const std::string web = site("photos/stuck.mp4");
    ImageSize posterSize;
    const struct {
        const char* what;
        std::string failure;
    } cases[] = {
        {"the web copy", makeWebCopy(stuck, info, web, 1280, 1, nullptr, limit)},
        {"the poster",
         makeClipPictures(stuck, info, site("photos/stuck.jpg"), site("photos/thumb.jpg"), &posterSize, limit)},
        {"the original", writeClipOriginal(stuck, info, false, site("photos/.original.part"), limit)},
    };
    ::close(writer);
    for (const auto& c : cases)
        EXPECT_NE(c.failure.find("ffmpeg did not finish within 300 ms and was stopped"), std::string::npos)
            << c.what << ": " << c.failure;
    EXPECT_TRUE(fs::is_empty(site("photos")));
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
