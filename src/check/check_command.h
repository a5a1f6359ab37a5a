// The `check` subcommand of the gallery tool.
#pragma once

#include "check/gallery_check.h"

namespace CLI {
class App;
}

// Adds `check` with its options, filled into `options` when parsed.
CLI::App* addCheckCommand(CLI::App* parent, CheckOptions* options);

// Checks the gallery, prints the report and returns the exit status.
[[nodiscard]] int runCheck(const CheckOptions& options);
