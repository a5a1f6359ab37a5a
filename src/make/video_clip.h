// Video clips beside the photos: which files are clips, what ffprobe finds
// in them, and the outputs ffmpeg makes of them (the web copy, the poster
// frame, the original without its location). The tools run as child
// processes, each for a limited time; nothing here reads a container
// beyond its first bytes, which say which one demuxer the tools may use.
// A clip is read only as a container of one file: its path as a file: URL,
// with the file protocol alone, so that no playlist, manifest, concat list
// or external track makes the tools read another file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "make/photo_render.h"

constexpr int defaultVideoSize = 1280;  // long side of a web copy
// A clip this short beside a photo of the same name is a live photo's motion.
constexpr double liveMotionSeconds = 4.0;
// How long ffprobe may take over a clip (it reads the headers and the end).
constexpr std::chrono::milliseconds probeTimeLimit{15000};

struct ClipInfo {
    int videoStream = -1;     // the first video stream that is not an attached picture
    int audioStream = -1;     // the first audio stream; -1: silent
    ImageSize stored;         // the frames as stored
    ImageSize shown;          // upright, as a player shows them
    int rotation = 0;         // 0, 90, 180 or 270
    double duration = 0;      // seconds
    std::string videoCodec;   // ffprobe's names: h264, hevc, vp9, ...
    std::string profile;      // "High", "Main 10", ...
    std::string pixelFormat;  // yuv420p, yuv420p10le, ...
    std::string transfer;     // color_transfer: smpte2084 and arib-std-b67 are HDR
    std::string audioCodec;
    std::string demuxer;  // the only one the tools may read it with: mov, matroska, avi or mpegts
    bool hasLocation = false;
    // The container's tags as ffprobe names them, for the original to keep
    // those on its list.
    std::vector<std::pair<std::string, std::string>> tags;
    std::string creationTime;   // creation_time, UTC, as written
    std::string quickTimeDate;  // com.apple.quicktime.creationdate, local with its offset
    std::string description;    // a description or comment tag
};

// "" when ffprobe and ffmpeg are on PATH, else what to install.
std::string videoToolsMissing();

// The demuxer for a file by its first bytes (mov for MP4, QuickTime and
// 3GP, matroska for WebM too, avi, mpegts), in `demuxer`; "" or why it is
// not a video container of one file (an HLS playlist, a DASH manifest, a
// concat list, anything else).
[[nodiscard]] std::string clipContainer(const std::filesystem::path& file, std::string* demuxer);

// What ffprobe finds in `file`, read as its container alone, within
// `limit`; "" or why it is no clip that can be made: no container of one
// file, unreadable, or without a video stream.
[[nodiscard]] std::string probeClip(const std::filesystem::path& file, ClipInfo* info,
                                    std::chrono::milliseconds limit = probeTimeLimit);

// How long ffmpeg may take over a clip of `info`'s duration: a minute to
// start, and 30 s for each second of it, far beyond the slowest encode.
std::chrono::milliseconds clipTimeLimit(const ClipInfo& info);

// When the clip was recorded, in the base of photos' EXIF dates (local
// time, "YYYY:MM:DD HH:MM:SS"): the QuickTime creation date as recorded
// with its offset, else creation_time converted to this machine's zone;
// empty when the clip has neither.
std::string clipDateTaken(const ClipInfo& info);

// "1:23", or "1:02:03" past an hour.
std::string durationText(double seconds);

// The size of the web copy: the clip upright, its long side at most
// `longSide`, never enlarged, both sides even.
ImageSize webCopySize(const ClipInfo& info, int longSide);

// Whether the web copy is the clip's own streams remuxed: 8-bit 4:2:0 H.264
// of profile High or lower, AAC or no audio, in an MP4 or QuickTime file,
// within the size.
bool remuxesAsIs(const ClipInfo& info, int longSide);

// The poster: the first frame from 1 s on that is neither near black nor
// near white (else the first frame), upright, tone-mapped when HDR, as the
// clip's large picture at the photos' web size and as its thumbnail with a
// play mark and the duration; each ffmpeg run within `limit`. "" or what
// went wrong.
[[nodiscard]] std::string makeClipPictures(const std::filesystem::path& source, const ClipInfo& info,
                                           const std::filesystem::path& poster, const std::filesystem::path& thumb,
                                           ImageSize* posterSize, std::chrono::milliseconds limit);

// The web copy, H.264 and AAC in MP4 with faststart and no metadata of the
// clip's, written under its part name and renamed; `threads` for ffmpeg,
// `onProgress` told the seconds of the clip done, stopped past `limit`.
// "" or what went wrong.
[[nodiscard]] std::string makeWebCopy(const std::filesystem::path& source, const ClipInfo& info,
                                      const std::filesystem::path& target, int longSide, int threads,
                                      const std::function<void(double)>& onProgress, std::chrono::milliseconds limit);

// The clip's published original, written to `part` (the caller's part
// file): its video and sound streams copied packet for packet into a
// container of its own kind, with none of its metadata but what is on the
// list (the recording's date and time, camera make and model, title,
// description, comment, copyright, artist; the rotation is the video
// stream's own) and, with `keepLocation`, its location tags. Its subtitle,
// data and attachment streams (a drone's or action camera's track of
// positions among them), cover pictures, XMP and every other box stay
// behind. Checked with ffprobe to hold no location unless kept; ffmpeg
// stopped past `limit`. "" or what went wrong.
[[nodiscard]] std::string writeClipOriginal(const std::filesystem::path& source, const ClipInfo& info,
                                            bool keepLocation, const std::filesystem::path& part,
                                            std::chrono::milliseconds limit);
