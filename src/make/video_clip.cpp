#include "make/video_clip.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "check/text_file.h"
#include "make/child_process.h"
#include "make/json_value.h"
#include "make/part_file.h"
#include "make/media_file.h"

namespace fs = std::filesystem;

namespace {

// The muxer that writes a clip of each extension again, as it was.
struct ContainerFormat {
    const char* extension;
    const char* muxer;
};
constexpr ContainerFormat containerFormats[] = {{".mp4", "mp4"}, {".m4v", "mp4"},      {".mov", "mov"},
                                                {".3gp", "3gp"}, {".mkv", "matroska"}, {".webm", "webm"},
                                                {".avi", "avi"}};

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
        const ChildResult run = runChild({"ffmpeg", "-hide_banner", "-filters"});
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

// Why ffmpeg or ffprobe stopped: its verdict on the file (the line that
// starts with the file's name), with the first complaint before it.
std::string toolReason(const ChildResult& run, const fs::path& file) {
    if (!run.failure.empty())
        return run.failure;
    std::string verdict;
    std::string detail;
    const std::string prefix = file.string() + ": ";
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

std::string muxerFor(const fs::path& file) {
    const std::string extension = lowerCase(file.extension().string());
    for (const ContainerFormat& format : containerFormats)
        if (extension == format.extension)
            return format.muxer;
    return "matroska";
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

std::string probeClip(const fs::path& file, ClipInfo* info) {
    std::string missing = videoToolsMissing();
    if (!missing.empty())
        return missing;
    const ChildResult run = runChild({"ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                                      "-show_streams", "--", file.string()});
    if (run.status != 0)
        return "not a readable video: " + toolReason(run, file);
    const std::optional<JsonValue> document = parseJson(run.output);
    if (!document)
        return "ffprobe's report on it could not be read";
    const JsonValue& format = (*document)["format"];
    const JsonValue& formatTags = format["tags"];
    info->isoMedia = format["format_name"].str().find("mp4") != std::string::npos ||
                     format["format_name"].str().find("mov") != std::string::npos;
    info->hasLocation = tagsHoldLocation(formatTags);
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
    return info.isoMedia && playableVideo && playableAudio &&
           std::max(info.shown.width, info.shown.height) <= longSide;
}

std::string makeClipPictures(const fs::path& source, const ClipInfo& info, const fs::path& poster,
                             const fs::path& thumb, ImageSize* posterSize) {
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
        argv.insert(argv.end(), {"-threads", "1", "-i", source.string(), "-map", map, "-vf",
                                 filters + (searching ? brightEnough : ""), "-frames:v", "1", "-f", "image2pipe",
                                 "-c:v", "png", "-"});
        return runChild(argv);
    };
    ChildResult run = frame(true);
    if (run.status != 0 || run.output.empty())
        run = frame(false);
    if (run.status != 0 || run.output.empty())
        return "no frame could be decoded: " + toolReason(run, source);
    return renderPoster(run.output, poster, thumb, durationText(info.duration), posterSize);
}

std::string makeWebCopy(const fs::path& source, const ClipInfo& info, const fs::path& target, int longSide,
                        int threads, const std::function<void(double)>& onProgress) {
    PartFile file(target);
    const std::string count = std::to_string(std::max(1, threads));
    std::vector<std::string> argv = ffmpegStart();
    argv.insert(argv.end(),
                {"-threads", count, "-i", source.string(), "-map", "0:" + std::to_string(info.videoStream)});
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
                {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "-f", "mp4", file.part.string()});
    const ChildResult run = runChild(argv, [&](std::string_view line) {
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

std::string copyClipWithoutLocation(const fs::path& from, const ClipInfo& info, const fs::path& to) {
    const auto copy = [&](bool everyStream) {
        std::vector<std::string> argv = ffmpegStart();
        argv.insert(argv.end(), {"-i", from.string()});
        if (everyStream)
            argv.insert(argv.end(), {"-map", "0", "-ignore_unknown"});
        else
            argv.insert(argv.end(), {"-map", "0:v", "-map", "0:a?"});
        argv.insert(argv.end(), {"-c", "copy", "-map_metadata", "-1", "-map_chapters", "0"});
        if (!info.creationTime.empty())
            argv.insert(argv.end(), {"-metadata", "creation_time=" + info.creationTime});
        argv.insert(argv.end(), {"-f", muxerFor(from), to.string()});
        return runChild(argv);
    };
    // Some streams (a camera's own data tracks) no muxer takes: the pictures
    // and the sound are then copied alone.
    ChildResult run = copy(true);
    if (run.status != 0)
        run = copy(false);
    if (run.status != 0)
        return "the copy without its location could not be made: " + toolReason(run, from);
    ClipInfo copied;
    const std::string probe = probeClip(to, &copied);
    if (!probe.empty())
        return "the copy without its location does not read: " + probe;
    if (copied.hasLocation)
        return "its location data could not be removed";
    return "";
}
