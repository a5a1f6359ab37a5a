#include "make/file_view.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "check/text_file.h"

namespace fs = std::filesystem;

namespace {

FileKind kindOf(const fs::file_status& status) {
    if (!fs::exists(status))
        return FileKind::None;
    if (fs::is_directory(status))
        return FileKind::Folder;
    return fs::is_regular_file(status) ? FileKind::Regular : FileKind::Other;
}

// Each block's marker and length, then the block, up to the first scan's
// header: a few small reads, whatever the size of the picture after it.
std::optional<std::string> readJpegHead(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::string head(2, '\0');
    if (!stream.read(head.data(), 2) || head != "\xff\xd8")
        return std::nullopt;
    while (true) {
        char marker[4];
        if (!stream.read(marker, 4) || static_cast<unsigned char>(marker[0]) != 0xff)
            return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(marker[2])) << 8 |
                                   static_cast<unsigned char>(marker[3]);
        if (length < 2)
            return std::nullopt;
        std::string block(length - 2, '\0');
        if (!stream.read(block.data(), static_cast<std::streamsize>(block.size())))
            return std::nullopt;
        head.append(marker, 4);
        head += block;
        if (static_cast<unsigned char>(marker[1]) == 0xda)
            return head;
    }
}

}  // namespace

FileView diskView() {
    FileView view;
    view.kind = [](const fs::path& file) {
        std::error_code error;
        return kindOf(fs::status(file, error));
    };
    view.modified = [](const fs::path& file) -> std::optional<fs::file_time_type> {
        std::error_code error;
        const fs::file_time_type time = fs::last_write_time(file, error);
        if (error)
            return std::nullopt;
        return time;
    };
    view.sameFile = [](const fs::path& a, const fs::path& b) {
        std::error_code error;
        return fs::equivalent(a, b, error);
    };
    view.read = [](const fs::path& file) -> std::optional<std::string> {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        if (error)
            return std::nullopt;
        return readWholeFile(file, size);
    };
    view.byteSize = [](const fs::path& file) -> std::optional<std::uintmax_t> {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        if (error)
            return std::nullopt;
        return size;
    };
    view.imageSize = [](const fs::path& file) -> std::optional<ImageSize> {
        ImageSize size;
        if (!readWebSize(file, &size).empty())
            return std::nullopt;
        return size;
    };
    view.jpegHead = readJpegHead;
    view.holdsZip = [](const fs::path& zip, const std::vector<ZipEntry>& entries) { return zipHolds(zip, entries); };
    view.list = [](const fs::path& folder, const std::vector<std::string>& passOver) {
        std::vector<ListedFile> files;
        std::error_code error;
        if (!fs::is_directory(folder, error))
            return files;
        for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
             walk.increment(error)) {
            const bool isFolder = walk->is_directory(error);
            if (isFolder && walk.depth() == 0 &&
                std::find(passOver.begin(), passOver.end(), walk->path().filename().string()) != passOver.end()) {
                walk.disable_recursion_pending();
                continue;
            }
            const FileKind kind =
                isFolder ? FileKind::Folder : (walk->is_regular_file(error) ? FileKind::Regular : FileKind::Other);
            files.push_back(ListedFile{walk->path(), kind});
        }
        return files;
    };
    return view;
}
