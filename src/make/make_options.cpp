#include "make/make_options.h"

#include <CLI/CLI.hpp>

#include <string>

#include "support/version.h"

CLI::App* addMakeCommand(CLI::App* parent, MakeOptions* options) {
    CLI::App* make = parent->add_subcommand("make",
                                            "Make a gallery from a folder of photos: thumbnails, web-size copies, "
                                            "originals, the control file and its templates.");
    make->set_version_flag("--version", std::string("gallery ") + versionText);
    make->add_option("PHOTOS", options->photos, "Folder of photos (JPEG, PNG, WebP, TIFF, HEIC); only read")
        ->required()
        ->check(CLI::ExistingDirectory);
    make->add_option("--out", options->out, "Folder the gallery is written to")->required();
    make->add_option("--url", options->urlPrefix,
                     "What the references start with, before the path inside the output folder")
        ->capture_default_str();
    make->add_option("--name", options->controlName, "Name of the control file in the output folder")
        ->capture_default_str();
    make->add_option_function<std::string>(
            "--order",
            [options](const std::string& order) {
                options->order = order == "name" ? PhotoOrder::Name : PhotoOrder::Date;
            },
            "date: by the EXIF date taken, then by name, undated photos last; name: by name")
        ->check(CLI::IsMember({"date", "name"}))
        ->default_str("date");
    make->add_option("--jobs", options->jobs, "Photos processed at once (default: one per core)")
        ->check(CLI::Range(1, 1024));
    make->add_flag("--keep-location", options->keepLocation, "Publish originals with their location (GPS) data");
    make->add_flag("--prune", options->prune, "Remove the outputs of photos that are gone");
    make->add_flag("--force", options->force, "Replace a control file that was edited by hand");
    make->add_flag("--dry-run", options->dryRun, "Print what would be written and change nothing");
    return make;
}
