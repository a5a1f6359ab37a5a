// deploy/gallery@.service as the tests start it: its ExecStart under
// systemd-socket-activate, in the working directory, as the account and
// with the umask the unit names, in a mount namespace where the gallery's
// folder is read-only but for the unit's ReadWritePaths, as systemd makes
// it under ProtectSystem=strict. systemd is not there to start the unit
// itself (it is not PID 1 where the tests run), so the tests read the
// settings that decide what the pool may do from the unit file.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cgi/cgi_harness.h"

namespace cgi {

// The settings of the unit's [Service] section that the tests apply, as
// written; %f, the instance's folder, is filled in by unitForFolder.
struct ServiceUnit {
    std::vector<std::string> execStart;  // the command's words
    std::string workingDirectory;
    std::string user;
    std::string group;
    std::string umask;                        // octal, as written; empty for none
    std::string protectSystem;                // "strict" makes everything read-only
    std::vector<std::string> readWritePaths;  // each with its "-" when it has one
};

// The unit file's settings, or a failure saying what is missing.
[[nodiscard]] ::testing::AssertionResult readServiceUnit(const std::string& file, ServiceUnit* unit);
// The shipped unit, deploy/gallery@.service.
std::string shippedUnitFile();

// The unit for the gallery in `folder`: %f replaced, the installed
// program's path replaced by the built gallery.cgi.
ServiceUnit unitForFolder(ServiceUnit unit, const std::string& folder);

// Whether this process may make a mount namespace (as root, or as another
// user in a user namespace of its own); when not, why.
std::string mountNamespaceRefusal();

// The account the unit's processes would run as here: its User= when the
// tests run as root and the account is there, else the tests' own.
struct Account {
    uid_t uid;
    gid_t gid;
    std::string name;
    std::string group;
};
Account unitAccount(const ServiceUnit& unit);

struct UnitPool {
    pid_t pid = -1;  // the activator, which becomes the pool
    std::string socketPath;
};

// Starts the unit's pool listening on `socketPath` (in a folder the unit's
// account may write); waits up to five seconds for the socket.
[[nodiscard]] ::testing::AssertionResult startUnitPool(const ServiceUnit& unit, const std::string& folder,
                                                       const std::string& socketPath, UnitPool* pool);
// SIGTERM, and up to ten seconds for the pool to exit with status 0.
[[nodiscard]] ::testing::AssertionResult stopUnitPool(UnitPool* pool);

// One request through the pool's socket, as a web server sends it.
CgiResponse unitRequest(const UnitPool& pool, const CgiRequest& request,
                        std::chrono::milliseconds timeout = defaultTimeout);

}  // namespace cgi
