#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "check/check_command.h"
#include "make/make_command.h"
#include "make/make_options.h"
#include "support/platform.h"
#include "support/version.h"

namespace {

int runTool(int argc, char** argv) {
    CLI::App app("The gallery owner's tool.", "gallery");
    app.set_version_flag("--version", std::string("gallery ") + versionText);
    app.require_subcommand(1);

    MakeOptions makeOptions;
    CLI::App* make = addMakeCommand(&app, &makeOptions);
    CheckOptions checkOptions;
    CLI::App* check = addCheckCommand(&app, &checkOptions);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        // A make run that cannot start is a run stopped by an error.
        return status != 0 && make->parsed() ? makeStopped : status;
    }
    if (make->parsed())
        return runMake(makeOptions, argv[0]);
    if (check->parsed())
        return runCheck(checkOptions);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened, as gallery.cgi does: a closed standard
    // descriptor would be the next file opened, and a report written into it.
    if (platformSettleStandardDescriptors() != 0) {
        std::fputs("gallery: /dev/null cannot be opened\n", stderr);
        return 1;
    }
    // What the subcommands do not catch themselves (memory running out, a
    // file system failing under them) stops the run as an error, with its
    // reason, rather than as an abort.
    try {
        return runTool(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gallery: %s\n", error.what());
        return 2;
    }
}
