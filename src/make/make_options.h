// What `gallery make` is asked to do, as its command line gives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace CLI {
class App;
}

enum class PhotoOrder : std::int8_t { Date, Name };

struct MakeOptions {
    std::filesystem::path photos;  // read only, never written
    std::filesystem::path out;
    std::string urlPrefix = "/";
    std::string controlName = "gallery.ctl";
    PhotoOrder order = PhotoOrder::Date;
    int jobs = 0;  // 0: one worker per core
    bool keepLocation = false;
    bool prune = false;
    bool force = false;
    bool dryRun = false;
};

// Adds the `make` subcommand with its options, filled into `options` when
// the command line is parsed.
CLI::App* addMakeCommand(CLI::App* parent, MakeOptions* options);
