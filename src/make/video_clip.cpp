#include "make/video_clip.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "check/text_file.h"
#include "make/child_process.h"
#include "make/json_value.h"
#include "make/part_file.h"
#include "make/media_file.h"

namespace fs = std::filesystem;

namespace {

// The demuxers a clip may be read with: containers that hold their streams
// in the one file, and nothing that names other files.
constexpr std::string_view clipDemuxers[] = {"mov", "matroska", "avi", "mpegts"};
constexpr char containerKinds[] = "MP4, QuickTime, 3GP, Matroska, WebM, AVI or MPEG-TS";

// The first box of an MP4, QuickTime or 3GP file, old QuickTime files' among them.
constexpr std::string_view isoFirstBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"};

// The container tags a published original keeps, as ffprobe names them
// (lower case, without a com.apple.quicktime. or com.android. prefix): the
// recording's date and time, the camera, and what the owner wrote.
constexpr std::string_view keptTagNames[] = {"creation_time", "creationdate", "date",  "make",
                                             "model",         "manufacturer", "title", "description",
                                             "comment",       "copyright",    "artist"};
constexpr std::string_view vendorPrefixes[] = {"com.apple.quicktime.", "com.android."};

// The time a tool has to start on a clip, and for each second of it.
constexpr std::chrono::milliseconds toolStartTime{60000};
constexpr double toolMillisecondsPerClipSecond = 30000;
// A duration a file claims counts for no more than a week, so that no
// claim overflows the limit.
constexpr double longestCountedClip = 7 * 24 * 3600.0;

// Poster frames darker or lighter than this (mean luma, 0 to 255) are a
// fade or a lens cap rather than the scene.
constexpr int nearBlack = 32;
constexpr int nearWhite = 224;
// How far past 1 s a poster is looked for before the first frame is taken.
constexpr int posterSearchSeconds = 20;

bool isHdr(const ClipInfo& info) { return info.transfer == "smpte2084" || info.transfer == "arib-std-b67"; }

// Tone mapping needs zscale, which an ffmpeg built without zimg lacks
// (Debian's has it); there HDR is only converted, and looks flat.
bool canToneMap() {
    static const bool found = [] {
        const ChildResult run = runChild({"ffmpeg", "-hide_banner", "-filters"}, probeTimeLimit);
        return run.status == 0 && run.output.find(" zscale ") != std::string::npos;
    }();
    return found;
}

bool namesLocation(const std::string& key) {
    const std::string lower = lowerCase(key);
    return lower.find("location") != std::string::npos || lower.find("gps") != std::string::npos ||
           lower.find("xyz") != std::string::npos;
}

bool tagsHoldLocation(const JsonValue& tags) {
    for (const auto& [key, value] : tags.members)
        if (namesLocation(key))
            return true;
    return false;
}

int normalRotation(double degrees) {
    int turned = static_cast<int>(std::lround(degrees)) % 360;
    if (turned < 0)
        turned += 360;
    return turned;
}

// The clip as the tools are given it: an absolute file: URL, which no
// protocol or option prefix can be read into.
std::string fileUrl(const fs::path& file) {
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    return "file:" + (error ? file : absolute).string();
}

bool isClipDemuxer(std::string_view demuxer) {
    return std::find(std::begin(clipDemuxers), std::end(clipDemuxers), demuxer) != std::end(clipDemuxers);
}

// The input options that read a clip as its container alone, before its
// "-i": the demuxer given rather than guessed from the content, the file
// protocol alone, and QuickTime's external tracks (data references) off.
std::vector<std::string> readAs(const std::string& demuxer) {
    std::vector<std::string> options{"-f", demuxer, "-format_whitelist", demuxer, "-protocol_whitelist", "file"};
    if (demuxer == "mov")
        options.insert(options.end(), {"-enable_drefs", "0", "-use_absolute_path", "0"});
    return options;
}

void append(std::vector<std::string>* argv, const std::vector<std::string>& more) {
    argv->insert(argv->end(), more.begin(), more.end());
}

// Why ffmpeg or ffprobe stopped: its verdict on the file (the line that
// starts with the file's name), with the first complaint before it.
std::string toolReason(const ChildResult& run, const fs::path& file) {
    if (!run.failure.empty())
        return run.failure;
    std::string verdict;
    std::string detail;
    const std::string prefix = fileUrl(file) + ": ";
    for (std::string_view line : splitLines(run.errors)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        // "[mov,mp4 @ 0x55...] " names the part of ffmpeg, nothing of the file.
        if (line.starts_with('[') && line.find("] ") != std::string_view::npos)
            line.remove_prefix(line.find("] ") + 2);
        if (line.empty())
            continue;
        if (line.starts_with(prefix)) {
            if (verdict.empty())
                verdict = line.substr(prefix.size());
        } else if (detail.empty()) {
            detail = line;
        }
    }
    if (verdict.empty())
        verdict.swap(detail);
    if (verdict.empty())
        return "ffmpeg stopped with status " + std::to_string(run.status) + " and gave no reason";
    return detail.empty() || detail == verdict ? verdict : verdict + " (" + detail + ")";
}

// "YYYY-MM-DDTHH:MM:SS..." as its numbers; nothing when it is not one.
std::optional<std::tm> dateTimeFields(std::string_view text) {
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t length, int* out) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            value = value * 10 + (text[i] - '0');
        }
        *out = value;
        return true;
    };
    std::tm fields{};
    if (!number(0, 4, &fields.tm_year) || !number(5, 2, &fields.tm_mon) || !number(8, 2, &fields.tm_mday) ||
        !number(11, 2, &fields.tm_hour) || !number(14, 2, &fields.tm_min) || !number(17, 2, &fields.tm_sec))
        return std::nullopt;
    // Muxers that know no date write their epoch, 1904 or 1970.
    if (fields.tm_year <= 1970)
        return std::nullopt;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    return fields;
}

std::string exifText(const std::tm& fields) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

// The muxers that write an original again in its own kind of container,
// the one its name says first, then the family's most general.
std::vector<std::string> originalMuxers(const ClipInfo& info, const fs::path& file) {
    const std::string extension = lowerCase(file.extension().string());
    if (info.demuxer == "mov") {
        const auto brand = std::find_if(info.tags.begin(), info.tags.end(),
                                        [](const auto& tag) { return tag.first == "major_brand"; });
        if ((brand != info.tags.end() && brand->second.starts_with("qt")) || extension == ".mov")
            return {"mov"};
        return {extension == ".3gp" ? "3gp" : "mp4", "mov"};
    }
    if (info.demuxer == "matroska")
        return extension == ".webm" ? std::vector<std::string>{"webm", "matroska"}
                                    : std::vector<std::string>{"matroska"};
    return {info.demuxer};
}

bool keptTag(const std::string& key, bool keepLocation) {
    if (key.find('=') != std::string::npos)
        return false;  // not one ffmpeg's -metadata can write again
    if (keepLocation && namesLocation(key))
        return true;
    std::string name = lowerCase(key);
    for (const std::string_view prefix : vendorPrefixes)
        if (name.starts_with(prefix))
            name.erase(0, prefix.size());
    return std::find(std::begin(keptTagNames), std::end(keptTagNames), name) != std::end(keptTagNames);
}

// The filters from the decoded (and upright) frames to 8-bit 4:2:0 BT.709
// at `size`: HDR is tone-mapped, by zscale and tonemap.
std::string frameFilters(const ClipInfo& info, const ImageSize& size) {
    std::string chain = "scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) + ",setsar=1";
    if (isHdr(info) && canToneMap())
        chain += ",zscale=tin=" + info.transfer +
                 ":pin=bt2020:min=bt2020nc:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                 "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv";
    return chain + ",format=yuv420p";
}

std::vector<std::string> ffmpegStart() { return {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"}; }

}  // namespace

std::string videoToolsMissing() {
    static const std::string missing = [] {
        if (isOnPath("ffprobe") && isOnPath("ffmpeg"))
            return std::string();
        return std::string("ffmpeg is not installed (clips need ffmpeg and ffprobe: apt-get install ffmpeg)");
    }();
    return missing;
}

std::string clipContainer(const fs::path& file, std::string* demuxer) {
    // Without blocking, should the name lead to a pipe by now.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot read it: ") + std::strerror(errno);
    unsigned char head[1024];
    std::size_t size = 0;
    while (size < sizeof head) {
        const ssize_t got = ::read(fd, head + size, sizeof head - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    const std::string_view bytes(reinterpret_cast<const char*>(head), size);
    if (size >= 8 && std::find(std::begin(isoFirstBoxes), std::end(isoFirstBoxes), bytes.substr(4, 4)) !=
                         std::end(isoFirstBoxes)) {
        *demuxer = "mov";
        return "";
    }
    if (bytes.starts_with("\x1a\x45\xdf\xa3")) {
        *demuxer = "matroska";
        return "";
    }
    if (size >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "AVI ") {
        *demuxer = "avi";
        return "";
    }
    // MPEG-TS: a sync byte at the start of every packet, of 188 bytes or,
    // as cameras write them (.m2ts), of 192 with a time code before it.
    for (const auto& [first, stride] : {std::pair<std::size_t, std::size_t>{0, 188}, {4, 192}}) {
        std::size_t packets = 0;
        while (first + packets * stride < size && head[first + packets * stride] == 0x47)
            ++packets;
        if (packets >= 2 && first + packets * stride >= size) {
            *demuxer = "mpegts";
            return "";
        }
    }
    std::string_view text = bytes;
    if (text.starts_with("\xef\xbb\xbf"))
        text.remove_prefix(3);
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    if (size == 0)
        return "an empty file, not a video";
    if (text.starts_with("#EXTM3U"))
        return "an HLS playlist, which names other files, not a video file";
    if (text.starts_with("<"))
        return "a DASH manifest or other XML, which can name other files, not a video file";
    if (text.starts_with("ffconcat"))
        return "an ffconcat list, which names other files, not a video file";
    return std::string("not a video file of a kind a clip is read as (") + containerKinds + ")";
}

std::chrono::milliseconds clipTimeLimit(const ClipInfo& info) {
    const double seconds = std::isfinite(info.duration) ? std::clamp(info.duration, 0.0, longestCountedClip) : 0;
    return toolStartTime + std::chrono::milliseconds(std::llround(seconds * toolMillisecondsPerClipSecond));
}

std::string probeClip(const fs::path& file, ClipInfo* info, std::chrono::milliseconds limit) {
    std::string missing = videoToolsMissing();
    if (!missing.empty())
        return missing;
    std::string notOne = clipContainer(file, &info->demuxer);
    if (!notOne.empty())
        return notOne;
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    append(&argv, readAs(info->demuxer));
    append(&argv, {"-print_format", "json", "-show_format", "-show_streams", fileUrl(file)});
    const ChildResult run = runChild(argv, limit);
    if (run.status != 0)
        return "not a readable video: " + toolReason(run, file);
    const std::optional<JsonValue> document = parseJson(run.output);
    if (!document)
        return "ffprobe's report on it could not be read";
    const JsonValue& format = (*document)["format"];
    const JsonValue& formatTags = format["tags"];
    info->hasLocation = tagsHoldLocation(formatTags);
    for (const auto& [key, value] : formatTags.members)
        info->tags.emplace_back(key, value.str());
    info->creationTime = formatTags["creation_time"].str();
    info->quickTimeDate = formatTags["com.apple.quicktime.creationdate"].str();
    info->description = formatTags["description"].str(formatTags["comment"].str());
    info->duration = format["duration"].number();
    for (const JsonValue& stream : (*document)["streams"].items) {
        info->hasLocation = info->hasLocation || tagsHoldLocation(stream["tags"]);
        const std::string type = stream["codec_type"].str();
        const int index = static_cast<int>(stream["index"].number(-1));
        if (type == "audio" && info->audioStream < 0) {
            info->audioStream = index;
            info->audioCodec = stream["codec_name"].str();
        }
        if (type != "video" || info->videoStream >= 0 || stream["disposition"]["attached_pic"].number() != 0)
            continue;
        info->videoStream = index;
        info->videoCodec = stream["codec_name"].str();
        info->profile = stream["profile"].str();
        info->pixelFormat = stream["pix_fmt"].str();
        info->transfer = stream["color_transfer"].str();
        info->stored = ImageSize{static_cast<std::int32_t>(stream["width"].number()),
                                 static_cast<std::int32_t>(stream["height"].number())};
        double rotation = stream["tags"]["rotate"].number();
        for (const JsonValue& side : stream["side_data_list"].items)
            if (side["rotation"].kind != JsonValue::Kind::Null)
                rotation = side["rotation"].number();
        info->rotation = normalRotation(rotation);
        if (info->duration <= 0)
            info->duration = stream["duration"].number();
        if (info->creationTime.empty())
            info->creationTime = stream["tags"]["creation_time"].str();
    }
    if (info->videoStream < 0)
        return "no video in it (a sound recording, or a picture alone)";
    if (info->stored.width <= 0 || info->stored.height <= 0)
        return "its video has no frame size";
    info->shown = info->stored;
    if (info->rotation == 90 || info->rotation == 270)
        std::swap(info->shown.width, info->shown.height);
    return "";
}

std::string clipDateTaken(const ClipInfo& info) {
    // The recording's own wall-clock time, as a camera's EXIF date is.
    if (const std::optional<std::tm> local = dateTimeFields(info.quickTimeDate))
        return exifText(*local);
    std::optional<std::tm> utc = dateTimeFields(info.creationTime);
    if (!utc)
        return "";
    const std::time_t when = ::timegm(&*utc);
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr)
        return "";
    return exifText(local);
}

std::string durationText(double seconds) {
    const long whole = std::max(0L, std::lround(seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

ImageSize webCopySize(const ClipInfo& info, int longSide) {
    const int longest = std::max(info.shown.width, info.shown.height);
    const double scale = longest > longSide ? static_cast<double>(longSide) / longest : 1.0;
    const auto even = [](double side) { return std::max(2, static_cast<int>(std::lround(side / 2)) * 2); };
    return ImageSize{even(info.shown.width * scale), even(info.shown.height * scale)};
}

bool remuxesAsIs(const ClipInfo& info, int longSide) {
    static constexpr std::string_view playableProfiles[] = {"Constrained Baseline", "Baseline", "Main", "High"};
    const bool playableVideo = info.videoCodec == "h264" &&
                               std::find(std::begin(playableProfiles), std::end(playableProfiles), info.profile) !=
                                   std::end(playableProfiles) &&
                               (info.pixelFormat == "yuv420p" || info.pixelFormat == "yuvj420p") && !isHdr(info);
    const bool playableAudio = info.audioStream < 0 || info.audioCodec == "aac";
    return info.demuxer == "mov" && playableVideo && playableAudio &&
           std::max(info.shown.width, info.shown.height) <= longSide;
}

std::string makeClipPictures(const fs::path& source, const ClipInfo& info, const fs::path& poster,
                             const fs::path& thumb, ImageSize* posterSize, std::chrono::milliseconds limit) {
    if (!isClipDemuxer(info.demuxer))
        return "its container is not known";
    // The frame comes out at the photos' web size, so no larger frame is held.
    const ImageSize size = webCopySize(info, webSize);
    const std::string filters = frameFilters(info, size);
    const std::string brightEnough =
        ",signalstats,metadata=select:key=lavfi.signalstats.YAVG:value=" + std::to_string(nearBlack) +
        ":function=greater,metadata=select:key=lavfi.signalstats.YAVG:value=" + std::to_string(nearWhite) +
        ":function=less";
    const std::string map = "0:" + std::to_string(info.videoStream);
    const auto frame = [&](bool searching) {
        std::vector<std::string> argv = ffmpegStart();
        if (searching)
            argv.insert(argv.end(), {"-ss", "1", "-t", std::to_string(posterSearchSeconds)});
        append(&argv, readAs(info.demuxer));
        argv.insert(argv.end(), {"-threads", "1", "-i", fileUrl(source), "-map", map, "-vf",
                                 filters + (searching ? brightEnough : ""), "-frames:v", "1", "-f", "image2pipe",
                                 "-c:v", "png", "-"});
        return runChild(argv, limit);
    };
    ChildResult run = frame(true);
    if (!run.timedOut && (run.status != 0 || run.output.empty()))
        run = frame(false);
    if (run.status != 0 || run.output.empty())
        return "no frame could be decoded: " + toolReason(run, source);
    return renderPoster(run.output, poster, thumb, durationText(info.duration), posterSize);
}

std::string makeWebCopy(const fs::path& source, const ClipInfo& info, const fs::path& target, int longSide,
                        int threads, const std::function<void(double)>& onProgress, std::chrono::milliseconds limit) {
    if (!isClipDemuxer(info.demuxer))
        return "its container is not known";
    PartFile file(target);
    const std::string count = std::to_string(std::max(1, threads));
    std::vector<std::string> argv = ffmpegStart();
    append(&argv, readAs(info.demuxer));
    argv.insert(argv.end(),
                {"-threads", count, "-i", fileUrl(source), "-map", "0:" + std::to_string(info.videoStream)});
    if (info.audioStream >= 0)
        argv.insert(argv.end(), {"-map", "0:" + std::to_string(info.audioStream)});
    // Nothing of the clip's metadata goes along, its location least of all.
    argv.insert(argv.end(), {"-map_metadata", "-1", "-map_chapters", "-1"});
    if (remuxesAsIs(info, longSide)) {
        argv.insert(argv.end(), {"-c", "copy"});
    } else {
        argv.insert(argv.end(), {"-vf", frameFilters(info, webCopySize(info, longSide)), "-c:v", "libx264", "-preset",
                                 "medium", "-crf", "23", "-profile:v", "high", "-threads", count, "-color_primaries",
                                 "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
        if (info.audioStream >= 0) {
            if (info.audioCodec == "aac")
                argv.insert(argv.end(), {"-c:a", "copy"});
            else
                argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "160k"});
        }
    }
    argv.insert(argv.end(),
                {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "-f", "mp4", fileUrl(file.part)});
    const ChildResult run = runChild(argv, limit, [&](std::string_view line) {
        // ffmpeg names microseconds out_time_us, and out_time_ms too.
        if (onProgress && line.starts_with("out_time_us=")) {
            const double micro = std::strtod(std::string(line.substr(12)).c_str(), nullptr);
            if (micro > 0)
                onProgress(micro / 1e6);
        }
    });
    if (run.status != 0)
        return "the web copy could not be made: " + toolReason(run, source);
    return commitPart(&file);
}

std::string writeClipOriginal(const fs::path& source, const ClipInfo& info, bool keepLocation, const fs::path& part,
                              std::chrono::milliseconds limit) {
    if (!isClipDemuxer(info.demuxer))
        return "its container is not known";
    std::vector<std::string> kept;
    bool ownNames = false;  // tags the MP4 and QuickTime muxers keep only under their own names
    for (const auto& [key, value] : info.tags) {
        if (!keptTag(key, keepLocation))
            continue;
        kept.insert(kept.end(), {"-metadata", key + "=" + value});
        // An MP4's plain tags hold no camera make or model.
        const std::string name = lowerCase(key);
        ownNames = ownNames || name.find('.') != std::string::npos || name == "make" || name == "model";
    }
    ChildResult run;
    for (const std::string& muxer : originalMuxers(info, source)) {
        std::vector<std::string> argv = ffmpegStart();
        append(&argv, readAs(info.demuxer));
        // The pictures (not a cover picture) and the sound, every packet.
        argv.insert(argv.end(), {"-i", fileUrl(source), "-map", "0:V", "-map", "0:a?", "-c", "copy", "-map_metadata",
                                 "-1", "-map_chapters", "-1"});
        append(&argv, kept);
        // Under their own names (com.apple.quicktime.make) as they came.
        if (ownNames && info.demuxer == "mov")
            argv.insert(argv.end(), {"-movflags", "use_metadata_tags"});
        argv.insert(argv.end(), {"-fflags", "+bitexact", "-f", muxer, fileUrl(part)});
        run = runChild(argv, limit);
        if (run.status == 0 || run.timedOut)
            break;
    }
    if (run.status != 0)
        return "the copy of its streams could not be made: " + toolReason(run, source);
    ClipInfo copied;
    const std::string probe = probeClip(part, &copied);
    if (!probe.empty())
        return "the copy of its streams does not read: " + probe;
    if (!keepLocation && copied.hasLocation)
        return "its location data could not be removed";
    return "";
}
