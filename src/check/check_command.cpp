/*
 * Declares the options of the `check` subcommand and runs the check they describe. addCheckCommand
 * ties its options to fields of the caller's CheckOptions, which the parser fills later, so that
 * object must outlive the parse, and runCheck comes after it. runCheck takes CONTROL as a
 * collection when it names a folder and as a single gallery otherwise, writes the report to
 * standard output and returns its status.
 */
#include "check/check_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "check/collection_check.h"

#include "support/version.h"

CLI::App* addCheckCommand(CLI::App* parent, CheckOptions* options) {
    CLI::App* check = parent->add_subcommand(
        "check",
        "Finds every mistake in a gallery's control file and templates before a visitor sees it; given a folder, "
        "in every gallery and index of the collection there, and every link between them.");
    check->set_version_flag("--version", std::string("gallery ") + versionText);
    check
        ->add_option("CONTROL", options->control,
                     "The control value a request gives, e.g. gallery.ctl; or the folder of a collection")
        ->required();
    check->add_option("--dir", options->dir, "The folder gallery.cgi runs in (default: this one)");
    check->add_option("--site-root", options->siteRoot,
                      "The folder the site's \"/\" serves: references are looked up there");
    check->add_option("--script-url", options->scriptUrl,
                      "Where the site serves gallery.cgi (default /cgi-bin/gallery.cgi)");
    check->add_option("--user", options->user, "The web server's account, which writes the log (default www-data)");
    // capture_default_str copies what `top` holds at this moment into the help text, so the
    // default has to be set before this call.
    check
        ->add_option("--top", options->top,
                     "A collection's top control file, where every album is reached from (default gallery.ctl)")
        ->capture_default_str();
    check->add_flag("--json", options->json, "Write the report as JSON");
    check->footer("Exit status: 0 clean, 1 warnings only, 2 an error (the page would fail).");
    return check;
}

int runCheck(const CheckOptions& options) {
    // A folder, named from the current one or from --dir, is a collection.
    const std::filesystem::path folder =
        options.dir == "." ? std::filesystem::path(options.control) : options.dir / options.control;
    std::error_code error;
    // A name that does not exist gives false here, without an exception, and goes on to the single
    // gallery check.
    if (std::filesystem::is_directory(folder, error)) {
        CheckOptions collection = options;
        // `check albums --dir /srv/www` makes this /srv/www/albums; an absolute CONTROL replaces
        // --dir altogether.
        collection.dir = folder;
        const CollectionReport report = checkCollection(collection);
        const std::string text = formatCollectionReport(collection, report);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return exitStatusOf(report);
    }
    const CheckReport report = checkGallery(options);
    const std::string text = formatReport(options, report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return exitStatusOf(report);
}
