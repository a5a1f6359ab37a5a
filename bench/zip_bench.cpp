// Figures for an album's download: writeZip on a generated 1 GB album
// against cat of the same photos into one file, on the same file system with
// the page cache warm. Prints both times and their ratio against the 1.3x
// target; asserts nothing.
//   zip_bench WORKDIR [MEGABYTES] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "make/zip_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t photoBytes = std::size_t{5} << 20;  // a large JPEG's size

double seconds(std::chrono::steady_clock::duration took) { return std::chrono::duration<double>(took).count(); }

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zip_bench WORKDIR [MEGABYTES] [ROUNDS]\n");
        return 2;
    }
    const fs::path work = argv[1];
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const fs::path album = work / "album";
    fs::create_directories(album);

    // Bytes that no file system or cache could take for zeros or repeats.
    const std::size_t count = std::max<std::size_t>(1, (megabytes << 20) / photoBytes);
    std::vector<ZipEntry> entries;
    std::string catCommand = "cat";
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(photoBytes / sizeof(std::uint64_t));
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path file = album / ("photo-" + std::to_string(i) + ".jpg");
        if (!fs::exists(file) || fs::file_size(file) != photoBytes) {
            for (std::uint64_t& word : block)
                word = random();
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(photoBytes));
        }
        entries.push_back(ZipEntry{file.filename().string(), file, 1714557600 + static_cast<std::int64_t>(i)});
        catCommand.push_back(' ');
        catCommand += quoted(file.string());
    }
    const fs::path zip = work / "album.zip";
    const fs::path joined = work / "album.cat";
    catCommand += " > " + quoted(joined.string());

    // The page cache warm: each photo read once before anything is timed.
    if (std::system(("cat " + quoted(album.string()) + "/*.jpg > /dev/null").c_str()) != 0)
        return 1;
    double zipBest = 1e9;
    double catBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // Each output is removed first, so that both write a new file.
        fs::remove(joined);
        auto start = std::chrono::steady_clock::now();
        if (std::system(catCommand.c_str()) != 0)
            return 1;
        catBest = std::min(catBest, seconds(std::chrono::steady_clock::now() - start));

        fs::remove(zip);
        start = std::chrono::steady_clock::now();
        const std::string problem = writeZip(zip, entries);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return 1;
        }
        zipBest = std::min(zipBest, seconds(std::chrono::steady_clock::now() - start));
    }
    const bool held = zipHolds(zip, entries);
    fs::remove(joined);
    fs::remove(zip);

    const double total = static_cast<double>(count * photoBytes) / 1e6;
    std::printf("Album: %zu photos of %zu MB, %.0f MB; best of %d rounds, page cache warm\n", count, photoBytes >> 20,
                total, rounds);
    std::printf("%-44s %8.3f s  (%.0f MB/s)\n", "cat of the photos into one file:", catBest, total / catBest);
    std::printf("%-44s %8.3f s  (%.0f MB/s)\n", "writeZip of the album:", zipBest, total / zipBest);
    std::printf("%-44s %8.2fx  (target: at most 1.3x)\n", "writeZip / cat wall time:", zipBest / catBest);
    std::printf("%-44s %8s\n", "the archive holds the album:", held ? "yes" : "NO");
    return 0;
}
