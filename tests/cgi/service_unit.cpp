/*
 * Runs the command of a systemd service unit under systemd-socket-activate, with the unit's
 * restrictions applied by hand in a forked child. The settings are parsed from the unit file, then
 * fitted to one gallery folder, and only then used to start the pool. The child sets up its
 * namespace, account, umask and directory before the exec, and sends any failure back through a
 * pipe, so the test process keeps its own mounts and identity. The caller's UnitPool carries the
 * process id and socket path from the start through the requests to the stop, and a pid of -1
 * means there is nothing to stop.
 */
#include "cgi/service_unit.h"

#include "cgi/fastcgi_client.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cgi {
namespace {

using Clock = std::chrono::steady_clock;

// Where the package installs the program that ExecStart names.
constexpr char installedProgram[] = "/usr/lib/cgi-bin/gallery.cgi";

// Any run of whitespace separates two words. Quotes have no special meaning and stay in the word,
// so a quoted argument with a space comes out as two words.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again without end. The searched text must not be empty, since it would then
// be found at every position.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The program on PATH, or "" when it is not there.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + program;
        // Folders are tried in PATH order and the first match wins. access() checks with the real
        // user id, not the effective one.
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// The flags a bind mount's remount must keep: in a user namespace the ones
// that came from outside are locked, and dropping one is refused.
unsigned long mountFlagsOf(const std::string& path) {
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0)
        return 0;
    unsigned long flags = 0;
    // Translates the flags statvfs reports into those mount takes. Read-only is left out on
    // purpose to keep in mind: a path bound inside the read-only folder inherits that flag, and
    // the remount in enterUnit makes it writable by not passing it again.
    for (const auto& [from, to] : {std::pair{ST_NOSUID, MS_NOSUID}, std::pair{ST_NODEV, MS_NODEV},
                                   std::pair{ST_NOEXEC, MS_NOEXEC}, std::pair{ST_NOATIME, MS_NOATIME},
                                   std::pair{ST_NODIRATIME, MS_NODIRATIME}, std::pair{ST_RELATIME, MS_RELATIME}})
        if ((status.f_flag & from) != 0)
            flags |= to;
    return flags;
}

bool writeText(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The text goes out in a single write because the kernel accepts a user namespace's id map in
    // one write only. A short write therefore counts as failure and is not continued.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// In the child, before the activator: the namespace, the binds, the account.
// Returns what failed, or "" when all is in place.
std::string enterUnit(const ServiceUnit& unit, const std::string& folder, const Account& account) {
    // Reads errno, so it has to be called directly after the call that failed.
    const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    const bool root = ::geteuid() == 0;
    // The ids are taken before unshare. In a new user namespace without maps, getuid() and
    // getgid() return the overflow ids, and the maps below would name the wrong account.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Root needs just the mount namespace. Another user gains the right to mount only inside a
    // user namespace of its own, so both are made in one call.
    if (::unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return failed("unshare");
    // The order matters: without privileges the kernel refuses gid_map until setgroups is denied.
    // A map such as "0 1000 1" makes the outside user 1000 appear as 0 inside, for one id.
    if (!root && !(writeText("/proc/self/setgroups", "deny") &&
                   writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                   writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
        return failed("the user namespace's maps");
    // Nothing done here reaches the tests' own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making the mounts private");
    if (unit.protectSystem == "strict") {
        // Two calls are needed because a new bind ignores the read-only flag; only the remount
        // applies it. Binding the folder onto itself first gives it a mount of its own, so the
        // flag covers this folder and not the whole file system.
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | mountFlagsOf(folder),
                    nullptr) != 0)
            return failed("binding " + folder + " read-only");
        // Runs after the folder has become read-only, so that these binds lie on top of it. In the
        // opposite order the folder's bind would cover them.
        for (const std::string& entry : unit.readWritePaths) {
            // A "-" path that is not there is left out, as systemd leaves it.
            const bool optional = entry.starts_with("-");
            const std::string path = optional ? entry.substr(1) : entry;
            struct stat status {};
            if (::stat(path.c_str(), &status) != 0) {
                if (optional)
                    continue;
                return failed("ReadWritePaths " + path);
            }
            if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | mountFlagsOf(path), nullptr) != 0)
                return failed("binding " + path + " writable");
        }
    }
    // The user id goes last, because once it is given up the process may no longer change its
    // groups. All of this follows the mounts, which need root.
    if (root && account.uid != 0 &&
        (::initgroups(account.name.c_str(), account.gid) != 0 || ::setgid(account.gid) != 0 ||
         ::setuid(account.uid) != 0))
        return failed("becoming " + account.name);
    // Read as octal: with 0027, a file created with mode 0666 ends up as 0640.
    if (!unit.umask.empty())
        ::umask(static_cast<mode_t>(std::strtol(unit.umask.c_str(), nullptr, 8)));
    // Comes after the binds, since a directory entered earlier would still refer to the mount
    // beneath them and bypass the read-only one. It also comes after the change of account, so a
    // folder the account cannot enter is reported here.
    if (::chdir(unit.workingDirectory.c_str()) != 0)
        return failed("WorkingDirectory " + unit.workingDirectory);
    return "";
}

}  // namespace

std::string shippedUnitFile() { return std::string(GALLERY_SOURCE_DIR) + "/deploy/gallery@.service"; }

::testing::AssertionResult readServiceUnit(const std::string& file, ServiceUnit* unit) {
    std::ifstream in(file);
    if (!in)
        return ::testing::AssertionFailure() << "cannot read " << file;
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them. Neither side is
        // trimmed: a key matches only when it is written without spaces around it.
        const auto equals = line.find('=');
        if (section != "[Service]" || equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // A repeated key replaces the earlier value, except for ReadWritePaths, which collects.
        // The caller's unit is not cleared first, so it should be passed in fresh.
        if (key == "ExecStart")
            unit->execStart = words(value);
        else if (key == "WorkingDirectory")
            unit->workingDirectory = value;
        else if (key == "User")
            unit->user = value;
        else if (key == "Group")
            unit->group = value;
        else if (key == "UMask")
            unit->umask = value;
        else if (key == "ProtectSystem")
            unit->protectSystem = value;
        else if (key == "ReadWritePaths" && value.empty())
            unit->readWritePaths.clear();  // an empty assignment resets the list
        else if (key == "ReadWritePaths")
            for (std::string& path : words(value))
                unit->readWritePaths.push_back(std::move(path));
    }
    // Also guards the prefix check below and later users of execStart[0], which need a first word.
    // words() never yields an empty one.
    if (unit->execStart.empty() || unit->workingDirectory.empty())
        return ::testing::AssertionFailure() << file << " has no ExecStart or no WorkingDirectory in [Service]";
    // A prefix such as "-" or "@" changes how systemd runs the command.
    if (std::string("-@:+!").find(unit->execStart[0][0]) != std::string::npos)
        return ::testing::AssertionFailure()
               << "ExecStart with a prefix, which the tests do not apply: " << unit->execStart[0];
    return ::testing::AssertionSuccess();
}

ServiceUnit unitForFolder(ServiceUnit unit, const std::string& folder) {
    // With the folder /tmp/g, "-%f/log" becomes "-/tmp/g/log"; the leading "-" stays for enterUnit
    // to interpret.
    unit.workingDirectory = replaced(unit.workingDirectory, "%f", folder);
    for (std::string& path : unit.readWritePaths)
        path = replaced(path, "%f", folder);
    // The built program, copied beside the control file as a deployed
    // gallery holds it: the unit's account may not reach the build tree (a
    // checkout under /root, say).
    if (!unit.execStart.empty() && unit.execStart[0] == installedProgram) {
        const std::string copy = folder + "/gallery.cgi";
        std::error_code error;
        // With an error code the copy does not throw; on failure the command falls back to the
        // program in the build tree. Overwriting allows a second call for the same folder.
        std::filesystem::copy_file(GALLERY_CGI_PATH, copy, std::filesystem::copy_options::overwrite_existing, error);
        ::chmod(copy.c_str(), 0755);
        unit.execStart[0] = error ? std::string(GALLERY_CGI_PATH) : copy;
    }
    return unit;
}

std::string mountNamespaceRefusal() {
    if (onPath("systemd-socket-activate").empty())
        return "systemd-socket-activate is not installed";
    // Tried in a child because unshare would move the test process itself into the new namespace
    // for good.
    const pid_t pid = ::fork();
    // The unit's binds need a mount namespace whose mounts can be made
    // private, so that none of them reaches the machine's own; in a chroot
    // the root is no mount point, and they cannot.
    constexpr int privateRefused = 200;
    if (pid == 0) {
        // The exit status carries the answer: 0 for success, errno when unshare is refused, and
        // 200 for the private mount, a number above Linux's errno values. Only root tries the
        // private mount here; for other users enterUnit does so later and reports a failure.
        if (::unshare(::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
            ::_exit(errno);
        ::_exit(::geteuid() != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                    ? 0
                    : privateRefused);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "cannot try unshare in a child process";
    // Has to come before the general check, which would take 200 for an errno value.
    if (WEXITSTATUS(status) == privateRefused)
        return "the mounts of a new mount namespace cannot be made private here (a root that is no mount point, "
               "as in a chroot), so the unit's binds could reach the machine's own mounts";
    if (WEXITSTATUS(status) != 0)
        return std::string(::geteuid() == 0 ? "unshare --mount" : "unshare --mount --map-root-user") +
               " is refused here: " + std::strerror(WEXITSTATUS(status));
    return "";
}

Account unitAccount(const ServiceUnit& unit) {
    if (::geteuid() == 0 && !unit.user.empty()) {
        const passwd* user = ::getpwnam(unit.user.c_str());
        // Without a Group= the group that bears the user's name is looked up, not the user's
        // primary group. If either lookup fails, the tests' own account is used.
        const group* group = ::getgrnam((unit.group.empty() ? unit.user : unit.group).c_str());
        if (user != nullptr && group != nullptr)
            return Account{user->pw_uid, group->gr_gid, user->pw_name, group->gr_name};
    }
    // An id without an entry in the user or group database gets its number as its name.
    const passwd* self = ::getpwuid(::geteuid());
    const group* own = ::getgrgid(::getegid());
    return Account{::geteuid(), ::getegid(), self != nullptr ? self->pw_name : std::to_string(::geteuid()),
                   own != nullptr ? own->gr_name : std::to_string(::getegid())};
}

::testing::AssertionResult startUnitPool(const ServiceUnit& unit, const std::string& folder,
                                         const std::string& socketPath, UnitPool* pool) {
    const std::string activator = onPath("systemd-socket-activate");
    if (activator.empty())
        return ::testing::AssertionFailure() << "systemd-socket-activate is not installed";
    const Account account = unitAccount(unit);
    std::vector<std::string> args = {activator, "-l", socketPath};
    // The activator starts with an empty environment and hands on what --setenv names, so
    // sanitizer options would otherwise be lost. Its own options must stand before the command's
    // words.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            args.push_back(std::string("--setenv=") + name + "=" + value);
    args.insert(args.end(), unit.execStart.begin(), unit.execStart.end());
    // These pointers lead into the strings of args, which must not change or go away before the
    // exec.
    std::vector<char*> argv;
    for (std::string& word : args)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};

    int report[2];
    // A successful exec closes the child's write end and leaves the parent with an empty report.
    // The parent has to close its own copy before reading, or it would never see the end.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return ::testing::AssertionFailure() << "pipe: " << std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid < 0)
        return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (pid == 0) {
        ::close(report[0]);
        std::string failure = enterUnit(unit, folder, account);
        if (failure.empty()) {
            // The unit's StandardInput=null; the socket comes as descriptor 3.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            // The signal mask survives an exec. It is emptied so that a SIGTERM blocked in the
            // test process still reaches the pool.
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp);
            failure = "exec " + args[0] + ": " + std::strerror(errno);
        }
        // Reached only on failure, as a successful execve does not return.
        [[maybe_unused]] const ssize_t written = ::write(report[1], failure.data(), failure.size());
        ::_exit(126);
    }
    ::close(report[1]);
    // The report pipe closes at the exec: anything read is why it failed.
    std::string failure;
    char buffer[512];
    // An interrupted read is tried again; 0 is the end of the pipe, and any other error stops the
    // loop.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            failure.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(report[0]);
    if (!failure.empty()) {
        ::waitpid(pid, nullptr, 0);
        return ::testing::AssertionFailure() << "starting the unit's pool: " << failure;
    }
    pool->pid = pid;
    pool->socketPath = socketPath;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The socket file shows that the activator is listening, not that the pool runs: the activator
    // executes the command at the first connection. Checking the child in each round ends the wait
    // early when it has already exited.
    while (::access(socketPath.c_str(), F_OK) != 0) {
        if (Clock::now() >= deadline || ::waitpid(pid, nullptr, WNOHANG) == pid) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pool->pid = -1;
            return ::testing::AssertionFailure()
                   << "the activator's socket " << socketPath << " was not there within 5 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult stopUnitPool(UnitPool* pool) {
    // Besides making a second stop harmless, this keeps 0 and -1 away from kill, where they would
    // signal the process group or every process it may reach.
    if (pool->pid <= 0)
        return ::testing::AssertionSuccess();
    const pid_t pid = pool->pid;
    // Cleared before the outcome is known, so the pool counts as stopped even when this call
    // reports a failure.
    pool->pid = -1;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // waitpid returns 0 while the pool still runs, its pid once it has ended, and a negative
    // number on error.
    for (pid_t done; (done = ::waitpid(pid, &status, WNOHANG)) != pid;) {
        if (done < 0)
            return ::testing::AssertionFailure() << "waitpid " << pid << ": " << std::strerror(errno);
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return ::testing::AssertionFailure() << "the pool did not exit within 10 s of SIGTERM";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Death by the signal itself also counts as failure: the pool has to handle SIGTERM and exit
    // with 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "the pool ended with wait status " << status << " on SIGTERM";
    return ::testing::AssertionSuccess();
}

CgiResponse unitRequest(const UnitPool& pool, const CgiRequest& request, std::chrono::milliseconds timeout) {
    return fastCgiRequestOn(pool.socketPath, request, timeout);
}

}  // namespace cgi
