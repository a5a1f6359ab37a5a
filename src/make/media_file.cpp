/*
 * Finds the photos and clips in a folder tree and settles, from names, what each one's web copy is
 * called and which text file goes with it. findMediaFiles walks the tree, drops what is hidden or
 * ignored, has mediaFileFor build a record for each file that passes the name tests, then sorts
 * the records and marks the clips that share a photo's stem. The media files are not opened here,
 * so a file's kind rests on its extension alone. stampMediaFile is a separate step that fills in a
 * record's stamp and time.
 */
#include "make/media_file.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>

#include "make/ignore_rules.h"

namespace fs = std::filesystem;

// Only A to Z change, whatever the locale, so the bytes of UTF-8 names pass through as they are.
std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

namespace {

bool isJpegName(const std::string& extension) { return extension == ".jpg" || extension == ".jpeg"; }

// Every extension a camera, phone or editor gives a photo. A file of one of
// them that this build cannot read is still a photo, named and skipped, so
// that none goes missing without a word.
constexpr std::string_view photoExtensions[] = {".jpg",  ".jpeg", ".png",  ".webp", ".tif",
                                                ".tiff", ".heic", ".heif", ".avif", ".gif"};

// What cameras, phones and screen recorders name their clips. A file of
// one of them that holds no video (a sound recording in .mp4, say) is
// named and skipped, as a photo that cannot be read is.
constexpr std::string_view clipExtensions[] = {".mp4", ".mov", ".m4v", ".3gp", ".mkv", ".webm", ".avi"};

bool isHidden(const fs::path& name) { return name.string().starts_with('.'); }

}  // namespace

bool isPhotoName(const fs::path& name) {
    const std::string extension = lowerCase(name.extension().string());
    return std::find(std::begin(photoExtensions), std::end(photoExtensions), extension) != std::end(photoExtensions);
}

bool isClipName(const fs::path& name) {
    const std::string extension = lowerCase(name.extension().string());
    return std::find(std::begin(clipExtensions), std::end(clipExtensions), extension) != std::end(clipExtensions);
}

// Both paths are compared as text once the links in `file` are resolved, so `top` must itself be
// free of links. With top /p, /p/a/b.jpg gives a/b.jpg and is inside, while /q/b.jpg gives
// ../q/b.jpg and is not. A link that leads nowhere cannot be resolved and counts as outside.
bool linksInside(const fs::path& file, const fs::path& top) {
    std::error_code error;
    const fs::path real = fs::canonical(file, error);
    if (error)
        return false;
    const fs::path inside = real.lexically_relative(top);
    return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

// The ending is added, not swapped: a.mov becomes a.mov.mp4, which leaves a.mp4 to a clip of that
// name beside it.
std::string clipWebNameFor(const std::string& relative) {
    if (lowerCase(fs::path(relative).extension().string()) == ".mp4")
        return relative;
    return relative + ".mp4";
}

// Takes two passes, since a clip may come before its photo in the list. The stem keeps the folder
// and its case: 2024/a.mov matches 2024/a.jpg, but not b/a.jpg or 2024/A.jpg.
void markPhotosBeside(std::vector<MediaFile>* files) {
    std::set<std::string> photoStems;
    const auto stemOf = [](const MediaFile& item) {
        return fs::path(item.relative).replace_extension().generic_string();
    };
    for (const MediaFile& item : *files)
        if (item.kind == MediaKind::Photo)
            photoStems.insert(stemOf(item));
    for (MediaFile& item : *files)
        item.photoBeside = item.kind == MediaKind::Clip && photoStems.contains(stemOf(item));
}

std::string webNameFor(const std::string& relative) {
    if (isJpegName(lowerCase(fs::path(relative).extension().string())))
        return relative;
    return relative + ".jpg";
}

// Whatever is not named as a clip becomes a photo, so callers have to test the name first.
// `isRegular` is asked about bare names in the file's own folder; for a.jpg it gets a.html, then
// a.txt, and the first one found wins.
MediaFile mediaFileFor(const fs::path& file, const std::string& relative,
                       const std::function<bool(const std::string& name)>& isRegular) {
    MediaFile media;
    media.file = file;
    media.relative = relative;
    media.webName = webNameFor(media.relative);
    media.kind = isClipName(file.filename()) ? MediaKind::Clip : MediaKind::Photo;
    for (const char* extension : {".html", ".txt"}) {
        fs::path sidecar = media.file;
        sidecar.replace_extension(extension);
        if (isRegular(sidecar.filename().string())) {
            media.sidecar = sidecar;
            media.sidecarIsHtml = sidecar.extension() == ".html";
            break;
        }
    }
    return media;
}

MediaFile mediaFileFor(const fs::path& file, const std::string& relative) {
    const fs::path folder = file.parent_path();
    return mediaFileFor(file, relative, [&](const std::string& name) {
        // A lookup that fails counts as no sidecar.
        std::error_code error;
        return fs::is_regular_file(folder / name, error);
    });
}

// Returns "" or the reason the walk stopped. Records are added to what `files` already holds, and
// the whole list is then sorted; `ignored` is set only on success.
std::string findMediaFiles(const fs::path& folder, std::vector<MediaFile>* files, int* ignored,
                           std::vector<std::string>* notes) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    if (error)
        return "cannot read " + folder.string() + ": " + error.message();
    // Each folder's .galleryignore, read as the folder is entered.
    IgnoreRules rules;
    const auto readRules = [&](const fs::path& at, const std::string& path) {
        IgnoreScope scope;
        std::string unread = readIgnoreFile(at, path, &scope);
        if (!unread.empty() && notes != nullptr)
            notes->push_back(std::move(unread));
        if (!scope.patterns.empty())
            rules.push_back(std::move(scope));
    };
    readRules(folder, "");
    int passedOver = 0;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            return "cannot read " + walk->path().string() + ": " + error.message();
        const fs::path name = walk->path().filename();
        const bool isFolder = walk->is_directory(error);
        const std::string relative = walk->path().lexically_relative(folder).generic_string();
        if (isHidden(name) || (!rules.empty() && isIgnored(rules, relative, isFolder))) {
            // Hidden names are not counted, and an ignored folder counts as one, however much it
            // holds.
            passedOver += isHidden(name) ? 0 : 1;
            if (isFolder)
                walk.disable_recursion_pending();
            continue;
        }
        // The walk gives a folder before its contents, so its rules are in place when its first
        // entry is tested.
        if (isFolder)
            readRules(walk->path(), relative);
        // This test follows links, so a link to a photo passes it and its target is checked next.
        if (!walk->is_regular_file(error) || !(isPhotoName(name) || isClipName(name)))
            continue;
        if (walk->is_symlink(error) && !linksInside(walk->path(), folder)) {
            if (notes != nullptr)
                notes->push_back(relative + ": a link to a file outside the photo folder; not taken");
            continue;
        }
        MediaFile media = mediaFileFor(walk->path(), relative);
        // The sidecar was looked up on disk, not met by the walk, so the rules are put to it here;
        // the photo or clip stays without it.
        if (!media.sidecar.empty() &&
            isIgnored(rules, media.sidecar.lexically_relative(folder).generic_string(), false))
            media.sidecar.clear();
        files->push_back(std::move(media));
    }
    if (ignored != nullptr)
        *ignored = passedOver;
    // Directory order is unspecified; sorting makes the result the same from run to run.
    std::sort(files->begin(), files->end(),
              [](const MediaFile& a, const MediaFile& b) { return a.relative < b.relative; });
    markPhotosBeside(files);
    return "";
}

// When no stamp could be had, `modified` keeps the value it had.
void stampMediaFile(MediaFile* media) {
    media->stamp = stampOf(media->file, &media->device);
    if (media->stamp.known)
        media->modified = std::chrono::file_clock::from_sys(
            std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(media->stamp.modifiedNs)));
}
