#include "cgi/service_unit.h"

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

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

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
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// In the child, before the activator: the namespace, the binds, the account.
// Returns what failed, or "" when all is in place.
std::string enterUnit(const ServiceUnit& unit, const std::string& folder, const Account& account) {
    const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    const bool root = ::geteuid() == 0;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return failed("unshare");
    if (!root && !(writeText("/proc/self/setgroups", "deny") &&
                   writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                   writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
        return failed("the user namespace's maps");
    // Nothing done here reaches the tests' own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making the mounts private");
    if (unit.protectSystem == "strict") {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | mountFlagsOf(folder),
                    nullptr) != 0)
            return failed("binding " + folder + " read-only");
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
    if (root && account.uid != 0 &&
        (::initgroups(account.name.c_str(), account.gid) != 0 || ::setgid(account.gid) != 0 ||
         ::setuid(account.uid) != 0))
        return failed("becoming " + account.name);
    if (!unit.umask.empty())
        ::umask(static_cast<mode_t>(std::strtol(unit.umask.c_str(), nullptr, 8)));
    if (::chdir(unit.workingDirectory.c_str()) != 0)
        return failed("WorkingDirectory " + unit.workingDirectory);
    return "";
}

// Record types and the responder role of the FastCGI protocol.
constexpr unsigned char beginRequest = 1;
constexpr unsigned char endRequest = 3;
constexpr unsigned char params = 4;
constexpr unsigned char stdinRecord = 5;
constexpr unsigned char stdoutRecord = 6;
constexpr unsigned char stderrRecord = 7;

void appendRecord(std::string& out, unsigned char type, std::string_view content) {
    do {
        const std::size_t length = std::min<std::size_t>(content.size(), 65535);
        const unsigned char header[8] = {
            1, type, 0, 1, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xFF), 0, 0};
        out.append(reinterpret_cast<const char*>(header), 8);
        out.append(content.substr(0, length));
        content.remove_prefix(length);
    } while (!content.empty());
}

void appendLength(std::string& out, std::size_t length) {
    if (length < 128) {
        out += static_cast<char>(length);
        return;
    }
    for (const int shift : {24, 16, 8, 0})
        out += static_cast<char>(((length >> shift) & 0xFF) | (shift == 24 ? 0x80 : 0));
}

std::string encodeRequest(const CgiRequest& request) {
    std::string wire;
    const char begin[8] = {0, 1, 0, 0, 0, 0, 0, 0};  // the responder role, the connection closed after it
    appendRecord(wire, beginRequest, std::string_view(begin, 8));
    std::string pairs;
    for (const auto& [name, value] : cgiVariables(request)) {
        appendLength(pairs, name.size());
        appendLength(pairs, value.size());
        pairs.append(name).append(value);
    }
    appendRecord(wire, params, pairs);
    appendRecord(wire, params, "");
    if (!request.body.empty())
        appendRecord(wire, stdinRecord, request.body);
    appendRecord(wire, stdinRecord, "");
    return wire;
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
        const auto equals = line.find('=');
        if (section != "[Service]" || equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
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
    if (unit->execStart.empty() || unit->workingDirectory.empty())
        return ::testing::AssertionFailure() << file << " has no ExecStart or no WorkingDirectory in [Service]";
    // A prefix such as "-" or "@" changes how systemd runs the command.
    if (std::string("-@:+!").find(unit->execStart[0][0]) != std::string::npos)
        return ::testing::AssertionFailure()
               << "ExecStart with a prefix, which the tests do not apply: " << unit->execStart[0];
    return ::testing::AssertionSuccess();
}

ServiceUnit unitForFolder(ServiceUnit unit, const std::string& folder) {
    unit.workingDirectory = replaced(unit.workingDirectory, "%f", folder);
    for (std::string& path : unit.readWritePaths)
        path = replaced(path, "%f", folder);
    // The built program, copied beside the control file as a deployed
    // gallery holds it: the unit's account may not reach the build tree (a
    // checkout under /root, say).
    if (!unit.execStart.empty() && unit.execStart[0] == installedProgram) {
        const std::string copy = folder + "/gallery.cgi";
        std::error_code error;
        std::filesystem::copy_file(GALLERY_CGI_PATH, copy, std::filesystem::copy_options::overwrite_existing, error);
        ::chmod(copy.c_str(), 0755);
        unit.execStart[0] = error ? std::string(GALLERY_CGI_PATH) : copy;
    }
    return unit;
}

std::string mountNamespaceRefusal() {
    if (onPath("systemd-socket-activate").empty())
        return "systemd-socket-activate is not installed";
    const pid_t pid = ::fork();
    // The unit's binds need a mount namespace whose mounts can be made
    // private, so that none of them reaches the machine's own; in a chroot
    // the root is no mount point, and they cannot.
    constexpr int privateRefused = 200;
    if (pid == 0) {
        if (::unshare(::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
            ::_exit(errno);
        ::_exit(::geteuid() != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                    ? 0
                    : privateRefused);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "cannot try unshare in a child process";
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
        const group* group = ::getgrnam((unit.group.empty() ? unit.user : unit.group).c_str());
        if (user != nullptr && group != nullptr)
            return Account{user->pw_uid, group->gr_gid, user->pw_name, group->gr_name};
    }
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
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            args.push_back(std::string("--setenv=") + name + "=" + value);
    args.insert(args.end(), unit.execStart.begin(), unit.execStart.end());
    std::vector<char*> argv;
    for (std::string& word : args)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};

    int report[2];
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
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp);
            failure = "exec " + args[0] + ": " + std::strerror(errno);
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], failure.data(), failure.size());
        ::_exit(126);
    }
    ::close(report[1]);
    // The report pipe closes at the exec: anything read is why it failed.
    std::string failure;
    char buffer[512];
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
    if (pool->pid <= 0)
        return ::testing::AssertionSuccess();
    const pid_t pid = pool->pid;
    pool->pid = -1;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "the pool ended with wait status " << status << " on SIGTERM";
    return ::testing::AssertionSuccess();
}

CgiResponse unitRequest(const UnitPool& pool, const CgiRequest& request, std::chrono::milliseconds timeout) {
    CgiResponse response;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", pool.socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The activator names its socket a moment before it listens on it.
    int connected = -1;
    while (fd >= 0 && (connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 &&
           (errno == ECONNREFUSED || errno == ENOENT) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd < 0 || connected != 0) {
        response.err = std::string("connect to ") + pool.socketPath + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return response;
    }
    const std::string wire = encodeRequest(request);
    std::size_t sent = 0;
    std::string received;
    bool ended = false;
    char buffer[65536];
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            response.timedOut = true;
            break;
        }
        pollfd pfd{fd, static_cast<short>(POLLIN | (sent < wire.size() ? POLLOUT : 0)), 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        if ((pfd.revents & POLLOUT) != 0 && sent < wire.size()) {
            const ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
        if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            response.err += "the pool closed the connection without ending the request";
            break;
        }
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
        // Take apart the records that have arrived whole.
        std::size_t at = 0;
        while (received.size() - at >= 8) {
            const auto* h = reinterpret_cast<const unsigned char*>(received.data() + at);
            const std::size_t length = (std::size_t{h[4]} << 8) | h[5];
            const std::size_t total = 8 + length + h[6];
            if (received.size() - at < total)
                break;
            const std::string_view content(received.data() + at + 8, length);
            if (h[1] == stdoutRecord)
                response.out.append(content);
            else if (h[1] == stderrRecord)
                response.err.append(content);
            else if (h[1] == endRequest && length >= 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(content.data());
                response.exitStatus = static_cast<int>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                                       (std::uint32_t{b[2]} << 8) | b[3]);
                ended = true;
            }
            at += total;
        }
        received.erase(0, at);
    }
    ::close(fd);
    response.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return response;
}

std::set<pid_t> childrenOf(pid_t parent) {
    std::set<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the command may hold spaces, so read
        // after its closing parenthesis.
        const auto close = line.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent && state != 'Z')
            children.insert(std::stoi(name));
    }
    ::closedir(proc);
    return children;
}

}  // namespace cgi
