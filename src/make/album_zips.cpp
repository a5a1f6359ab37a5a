#include "make/album_zips.h"

#include <chrono>
#include <map>
#include <optional>

#include "make/album_writer.h"
#include "make/control_writer.h"
#include "make/gallery_output.h"
#include "make/utf8_text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t zipNameRoom = 200;  // the part file's dot and suffix still fit 255 bytes

std::int64_t secondsOf(fs::file_time_type time) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch())
        .count();
}

// A name inside the zip: the photo's own, unless it holds what an unzip
// program would show wrongly (a control byte, bytes that are no UTF-8);
// then the name of the file it is made from.
std::string entryName(const std::string& own, const fs::path& file) {
    if (!holdsControlByte(own) && safeFileName(own) == own)
        return own;
    return file.filename().string();
}

// "a.jpg", then "a-2.jpg", "a-3.jpg": a name the zip does not hold yet.
std::string uniqueName(const std::string& name, std::set<std::string>* taken) {
    std::string candidate = name;
    const fs::path path(name);
    for (int n = 2; !taken->insert(candidate).second; ++n)
        candidate = path.stem().string() + "-" + std::to_string(n) + path.extension().string();
    return candidate;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

std::string albumRecord(const std::string& albumPath) { return albumPath.empty() ? "./" : albumPath + "/"; }

bool isAlbumRecord(const std::string& record) { return record.ends_with('/'); }

std::string safeFileName(const std::string& name) {
    std::string safe;
    for (std::size_t at = 0; at < name.size();) {
        std::uint32_t code = 0;
        const std::size_t length = decodeUtf8(name, at, &code);
        if (length == 0 || code < 0x20 || code == 0x7f || code == '/') {
            safe += '-';
            at += length == 0 ? 1 : length;
            continue;
        }
        if (safe.size() + length > zipNameRoom)
            break;
        safe.append(name, at, length);
        at += length;
    }
    while (!safe.empty() && (safe.front() == '.' || safe.front() == ' '))
        safe.erase(0, 1);
    return safe.empty() ? std::string(photosFolder) : safe;
}

const AlbumZip* zipOf(const ZipPlan& plan, std::size_t folder) {
    for (const AlbumZip& zip : plan.zips)
        if (zip.folder == folder)
            return &zip;
    return nullptr;
}

ZipPlan planAlbumZips(const MakeTree& tree, const std::vector<MediaJob>& jobs, const MakeOptions& options,
                      const fs::path& out, const FileView& files, const std::set<std::string>& leftOut) {
    ZipPlan plan;
    if (options.flat)
        return plan;
    for (const AlbumFolder& folder : tree.folders)
        plan.albums.insert(albumRecord(folder.path));
    if (!options.albumZip)
        return plan;
    std::map<std::string, const MediaJob*> jobOf;
    for (const MediaJob& job : jobs)
        jobOf[job.source->relative] = &job;
    std::set<std::string> pictureFolders;
    for (const AlbumPlace& place : tree.places)
        pictureFolders.insert(place.pictures);
    const std::string prefix = withTrailingSlash(options.urlPrefix);

    for (std::size_t i = 0; i < tree.folders.size(); ++i) {
        const AlbumFolder& folder = tree.folders[i];
        const AlbumPlace& place = tree.places[i];
        // An album by keyword holds its folders' photos, which have their zips.
        if (folder.byKeyword)
            continue;
        AlbumZip zip;
        zip.folder = i;
        zip.record = albumRecord(folder.path);
        std::set<std::string> taken;
        std::vector<std::uint64_t> sizes;
        for (const MediaFile& source : folder.media) {
            const auto found = jobOf.find(source.relative);
            if (found == jobOf.end() || !isListed(*found->second) || leftOut.contains(source.relative))
                continue;
            const MediaJob& job = *found->second;
            // The full-size download, else what the page offers in its place.
            const bool clip = source.kind == MediaKind::Clip;
            const fs::path& file = job.hasOriginal ? job.original : clip ? job.clipWeb : job.pictures.web;
            // A HEIF or AVIF photo's full size is the JPEG made of it, and named so.
            const std::string own =
                job.hasOriginal ? fs::path(source.relative).filename().string() + (job.originalAsJpeg ? ".jpg" : "")
                                : fs::path(clip ? job.clipWebName : job.pictureName).filename().string();
            zip.entries.push_back(ZipEntry{uniqueName(entryName(own, file), &taken), file,
                                           secondsOf(source.modified)});
            // A dry run has not published it yet: the photo's own size stands in.
            std::optional<std::uintmax_t> size = files.byteSize(file);
            if (!size)
                size = files.byteSize(source.file);
            sizes.push_back(size.value_or(0));
        }
        if (zip.entries.empty())
            continue;
        const std::string title = i == 0 ? (!options.title.empty()       ? options.title
                                            : !folder.text.title.empty() ? folder.text.title
                                                                         : folder.name)
                                         : folder.name;
        std::string name = safeFileName(title);
        // A sub-album of that name takes the folder; the zip goes beside it.
        if (pictureFolders.contains(joined(place.pictures, name + ".zip")))
            name += "-photos";
        const std::string inside = std::string(originalsFolder) + "/" + joined(place.pictures, name + ".zip");
        zip.target = out / inside;
        zip.reference = prefix + encodeReference(inside);
        zip.bytes = zipLength(zip.entries, sizes);
        zip.current = files.kind(zip.target) == FileKind::Regular && files.holdsZip(zip.target, zip.entries);
        plan.zips.push_back(std::move(zip));
    }
    return plan;
}

bool zipsHoldAny(const ZipPlan& plan, const MakeTree& tree, const std::set<std::string>& relatives) {
    for (const AlbumZip& zip : plan.zips)
        for (const MediaFile& source : tree.folders[zip.folder].media)
            if (relatives.contains(source.relative))
                return true;
    return false;
}

std::string albumZipLine(const AlbumZip& zip, const ThemeStrings& strings) {
    const std::string words =
        fillWords(themeText(strings, "zip.download"), {{"size", byteSizeText(zip.bytes, strings)}});
    return "<p class=\"zip\"><a download href=\"" + pageText(zip.reference) + "\">" + pageText(words) + "</a></p>";
}
