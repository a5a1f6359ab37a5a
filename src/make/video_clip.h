// Video clips beside the photos: which files are clips, what ffprobe finds
// in them, and the outputs ffmpeg makes of them (the web copy, the poster
// frame, the original without its location). The tools run as child
// processes; nothing here reads a container itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "make/photo_render.h"

constexpr int defaultVideoSize = 1280;  // long side of a web copy
// A clip this short beside a photo of the same name is a live photo's motion.
constexpr double liveMotionSeconds = 4.0;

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
    bool isoMedia = false;  // an MP4 or QuickTime file
    bool hasLocation = false;
    std::string creationTime;   // creation_time, UTC, as written
    std::string quickTimeDate;  // com.apple.quicktime.creationdate, local with its offset
    std::string description;    // a description or comment tag
};

// "" when ffprobe and ffmpeg are on PATH, else what to install.
std::string videoToolsMissing();

// What ffprobe finds in `file`; "" or why it is no clip that can be made:
// unreadable, or without a video stream.
[[nodiscard]] std::string probeClip(const std::filesystem::path& file, ClipInfo* info);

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
// play mark and the duration. "" or what went wrong.
[[nodiscard]] std::string makeClipPictures(const std::filesystem::path& source, const ClipInfo& info,
                                           const std::filesystem::path& poster, const std::filesystem::path& thumb,
                                           ImageSize* posterSize);

// The web copy, H.264 and AAC in MP4 with faststart and no metadata of the
// clip's, written under its part name and renamed; `threads` for ffmpeg,
// `onProgress` told the seconds of the clip done. "" or what went wrong.
[[nodiscard]] std::string makeWebCopy(const std::filesystem::path& source, const ClipInfo& info,
                                      const std::filesystem::path& target, int longSide, int threads,
                                      const std::function<void(double)>& onProgress);

// A copy of the clip with every stream ffmpeg can copy, packet for packet,
// and no metadata but its creation time (the rotation is the stream's own),
// written to `to`; checked with ffprobe to hold no location. "" or what
// went wrong.
[[nodiscard]] std::string copyClipWithoutLocation(const std::filesystem::path& from, const ClipInfo& info,
                                                  const std::filesystem::path& to);
