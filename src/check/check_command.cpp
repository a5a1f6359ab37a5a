#include "check/check_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "support/version.h"

CLI::App* addCheckCommand(CLI::App* parent, CheckOptions* options) {
    CLI::App* check = parent->add_subcommand(
        "check", "Finds every mistake in a gallery's control file and templates before a visitor sees it.");
    check->set_version_flag("--version", std::string("gallery ") + versionText);
    check->add_option("CONTROL", options->control, "The control value a request gives, e.g. gallery.ctl")->required();
    check->add_option("--dir", options->dir, "The folder gallery.cgi runs in (default: this one)");
    check->add_option("--site-root", options->siteRoot,
                      "The folder the site's \"/\" serves: references are looked up there");
    check->add_option("--script-url", options->scriptUrl,
                      "Where the site serves gallery.cgi (default /cgi-bin/gallery.cgi)");
    check->add_option("--user", options->user, "The web server's account, which writes the log (default www-data)");
    check->add_flag("--json", options->json, "Write the report as JSON");
    check->footer("Exit status: 0 clean, 1 warnings only, 2 an error (the page would fail).");
    return check;
}

int runCheck(const CheckOptions& options) {
    const CheckReport report = checkGallery(options);
    const std::string text = formatReport(options, report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return exitStatusOf(report);
}
