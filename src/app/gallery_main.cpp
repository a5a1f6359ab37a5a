#include <CLI/CLI.hpp>

#include <string>

#include "make/make_command.h"
#include "make/make_options.h"
#include "support/version.h"

int main(int argc, char** argv) {
    CLI::App app("The gallery owner's tool.", "gallery");
    app.set_version_flag("--version", std::string("gallery ") + versionText);
    app.require_subcommand(1);

    MakeOptions makeOptions;
    CLI::App* make = addMakeCommand(&app, &makeOptions);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }
    if (make->parsed())
        return runMake(makeOptions, argv[0]);
    return 0;
}
