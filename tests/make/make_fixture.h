// Photos drawn for the tests, their metadata written in, the built `gallery`
// run on them, and the control file it wrote read back token by token.
#pragma once

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/child_wait.h"
#include "common/scratch_dir.h"
#include "gallery/control_file.h"
#include "gallery/photo_table.h"

#ifndef GALLERY_TOOL_PATH
#error "GALLERY_TOOL_PATH must name the built gallery"
#endif

namespace maketest {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// A photo of two halves, `left` and `right` (RGB), so that a turn shows.
inline void drawPhoto(const std::string& file, int width, int height, std::vector<double> left = {200, 30, 30},
                      std::vector<double> right = {30, 30, 200}) {
    using vips::VImage;
    const int half = width / 2;
    const VImage a = (VImage::black(half, height, VImage::option()->set("bands", 3)) + left).cast(VIPS_FORMAT_UCHAR);
    const VImage b =
        (VImage::black(width - half, height, VImage::option()->set("bands", 3)) + right).cast(VIPS_FORMAT_UCHAR);
    VImage photo =
        a.join(b, VIPS_DIRECTION_HORIZONTAL).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    fs::create_directories(fs::path(file).parent_path());
    photo.write_to_file(file.c_str());
}

// Metadata as a camera or an editing program leaves it, written with exiv2.
struct Metadata {
    std::map<std::string, std::string> exif{};  // key: text value
    std::map<std::string, std::string> iptc{};
    std::map<std::string, std::string> xmp{};  // plain text properties
    std::string xmpDescription{};              // empty: none
    int orientation = 0;                       // 0: none
};

inline void writeMetadata(const std::string& file, const Metadata& metadata) {
    auto image = Exiv2::ImageFactory::open(file);
    image->readMetadata();
    for (const auto& [key, value] : metadata.exif)
        image->exifData()[key] = value;
    if (metadata.orientation != 0)
        image->exifData()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(metadata.orientation);
    for (const auto& [key, value] : metadata.iptc)
        image->iptcData()[key] = value;
    for (const auto& [key, value] : metadata.xmp)
        image->xmpData()[key] = value;
    if (!metadata.xmpDescription.empty()) {
        auto value = Exiv2::Value::create(Exiv2::langAlt);
        value->read("lang=x-default " + metadata.xmpDescription);
        image->xmpData().add(Exiv2::XmpKey("Xmp.dc.description"), value.get());
    }
    image->writeMetadata();
}

// Keywords as editing programs write them: XMP bags and sequences, and
// one IPTC dataset per keyword.
struct Keywords {
    std::vector<std::string> subject{};       // Xmp.dc.subject
    std::vector<std::string> iptc{};          // Iptc.Application2.Keywords, bytes as given
    std::vector<std::string> hierarchical{};  // Xmp.lr.hierarchicalSubject
    std::vector<std::string> digiKam{};       // Xmp.digiKam.TagsList
};

inline void writeKeywords(const std::string& file, const Keywords& keywords) {
    auto image = Exiv2::ImageFactory::open(file);
    image->readMetadata();
    const auto addXmp = [&](const char* key, Exiv2::TypeId type, const std::vector<std::string>& items) {
        if (items.empty())
            return;
        auto value = Exiv2::Value::create(type);
        for (const std::string& item : items)
            value->read(item);
        image->xmpData().add(Exiv2::XmpKey(key), value.get());
    };
    addXmp("Xmp.dc.subject", Exiv2::xmpBag, keywords.subject);
    addXmp("Xmp.lr.hierarchicalSubject", Exiv2::xmpBag, keywords.hierarchical);
    addXmp("Xmp.digiKam.TagsList", Exiv2::xmpSeq, keywords.digiKam);
    for (const std::string& keyword : keywords.iptc) {
        Exiv2::StringValue value(keyword);
        image->iptcData().add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &value);
    }
    image->writeMetadata();
}

inline std::string readText(const std::string& file) {
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr)
        return "";
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        text.append(buffer, got);
    std::fclose(stream);
    return text;
}

// The name of the account the tests run as.
inline std::string currentUser() {
    const passwd* account = ::getpwuid(::getuid());
    return account != nullptr ? account->pw_name : "root";
}

// Runs the built tool with the arguments; its two streams go to files in
// `scratch` (outside the photo and output folders). `environment` holds
// NAME=value words set for the tool alone.
inline ToolRun runGallery(const ScratchDir& scratch, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {}) {
    std::string command = boundedCommand() + "env ";
    // An assignment's name stays unquoted, or the shell takes it for a command.
    for (const std::string& setting : environment) {
        const std::size_t equals = setting.find('=');
        command += setting.substr(0, equals + 1) + shellQuoted(setting.substr(equals + 1)) + " ";
    }
    command += shellQuoted(GALLERY_TOOL_PATH);
    for (const std::string& argument : arguments) {
        command += ' ';
        command += shellQuoted(argument);
    }
    const std::string outFile = scratch.path("tool.out");
    const std::string errFile = scratch.path("tool.err");
    command += " >";
    command += shellQuoted(outFile);
    command += " 2>";
    command += shellQuoted(errFile);
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readText(outFile);
    run.err = readText(errFile);
    return run;
}

// Starts the built tool with the arguments without waiting for it, its
// streams to files in `scratch`, with the signals' default actions (a
// shell's background job would ignore SIGINT); its process id.
inline pid_t startGallery(const ScratchDir& scratch, const std::vector<std::string>& arguments) {
    std::string command = "exec " + shellQuoted(GALLERY_TOOL_PATH);
    for (const std::string& argument : arguments)
        command += ' ' + shellQuoted(argument);
    command += " >" + shellQuoted(scratch.path("tool.out")) + " 2>" + shellQuoted(scratch.path("tool.err"));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGINT, SIG_DFL);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// The temporary files of unfinished outputs under a folder.
inline std::vector<std::string> partFiles(const std::string& folder) {
    std::vector<std::string> parts;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error))
        if (walk->path().filename().string().ends_with(".part"))
            parts.push_back(walk->path().string());
    return parts;
}

// The photo lines of a control file, each as the loader's tokens.
inline std::vector<std::vector<std::string>> photoLines(const std::string& controlText) {
    std::vector<std::vector<std::string>> lines;
    std::size_t start = 0;
    for (int number = 1; start < controlText.size(); ++number) {
        std::size_t end = controlText.find('\n', start);
        if (end == std::string::npos)
            end = controlText.size();
        const std::string text = controlText.substr(start, end - start);
        start = end + 1;
        if (number <= 5)
            continue;
        if (text.empty())
            break;
        std::string_view line(text);
        std::vector<std::string> tokens;
        char field[fieldSize];
        while (takeToken(line, field) == 0)
            tokens.emplace_back(field);
        lines.push_back(tokens);
    }
    return lines;
}

// Every file under a folder with its modification time in nanoseconds.
inline std::map<std::string, long long> fileTimes(const std::string& folder) {
    std::map<std::string, long long> times;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        times[entry.path().string()] = static_cast<long long>(entry.last_write_time().time_since_epoch().count());
    return times;
}

inline bool startLibraries() {
    static const bool started = [] {
        if (VIPS_INIT("make_tests") != 0)
            return false;
        Exiv2::XmpParser::initialize();
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);  // HEIF and AVIF, as the tool reads them
#endif
        return true;
    }();
    return started;
}

class MakeTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(startLibraries()); }

    std::string photo(const std::string& name) const { return scratch.path("photos/" + name); }
    std::string site(const std::string& name = "") const { return scratch.path("site/" + name); }

    ToolRun make(std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments{"make", scratch.path("photos"), "--out", site(), "--jobs", "2"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runGallery(scratch, arguments);
    }

    std::string control() const { return readText(site("gallery.ctl")); }

    ScratchDir scratch;
};

}  // namespace maketest
