#include "make/file_view.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Everything in the folder open as `fd` (which it closes), as `name` names
// it, at any depth: each entry in the order the folder gives them, a folder
// before what it holds, a link to a folder listed as a folder and not
// entered; at the top, the folders named in `passOver` are neither; of the
// files, those `wanted` takes, when it is given. As a
// recursive directory walk does, with a stat only for a link or an entry
// whose kind the folder does not say, and each name made a path once.
// False when a folder cannot be read, which ends the listing.
bool listFolder(int fd, const std::string& name, const std::vector<std::string>& passOver,
                const std::function<bool(std::string_view name)>& wanted, std::vector<ListedFile>* files) {
    DIR* const dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool read = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view base = entry->d_name;
        if (base == "." || base == "..")
            continue;
        unsigned char type = entry->d_type;
        struct stat status {};
        if (type == DT_UNKNOWN)
            type = ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
                   : S_ISLNK(status.st_mode)                                       ? DT_LNK
                   : S_ISDIR(status.st_mode)                                       ? DT_DIR
                   : S_ISREG(status.st_mode)                                       ? DT_REG
                                                                                   : DT_FIFO;
        FileKind kind = type == DT_DIR ? FileKind::Folder : type == DT_REG ? FileKind::Regular : FileKind::Other;
        if (type == DT_LNK && ::fstatat(fd, entry->d_name, &status, 0) == 0)
            kind = S_ISDIR(status.st_mode)   ? FileKind::Folder
                   : S_ISREG(status.st_mode) ? FileKind::Regular
                                             : FileKind::Other;
        if (kind == FileKind::Folder && !passOver.empty() &&
            std::find(passOver.begin(), passOver.end(), base) != passOver.end())
            continue;
        if (kind != FileKind::Folder && wanted && !wanted(base))
            continue;
        std::string path = name;
        if (path.empty() || path.back() != '/')
            path += '/';
        path += base;
        files->push_back(ListedFile{fs::path(path), kind});
        if (type != DT_DIR)
            continue;
        const int inner = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0 || !listFolder(inner, path, {}, wanted, files)) {
            read = false;
            break;
        }
    }
    ::closedir(dir);
    return read;
}

std::optional<FileStat> statOf(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return std::nullopt;
    const auto written =
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    return FileStat{std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(written)),
                    static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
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
    view.stat = statOf;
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
    view.list = [](const fs::path& folder, const std::vector<std::string>& passOver,
                   const std::function<bool(std::string_view name)>& wanted) {
        std::vector<ListedFile> files;
        std::error_code error;
        if (!fs::is_directory(folder, error))
            return files;
        const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top >= 0)
            listFolder(top, folder.native(), passOver, wanted, &files);
        return files;
    };
    return view;
}
