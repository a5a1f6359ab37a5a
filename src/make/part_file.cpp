#include "make/part_file.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char partSuffix[] = ".part";

// A part that a signal handler may remove: `armed` once the path is whole.
struct PartSlot {
    std::atomic<bool> taken{false};
    std::atomic<bool> armed{false};
    char path[PATH_MAX];
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flags");

// The mode the run's outputs get: what the umask at its start gives a new
// file. A library that sets the umask for a moment of its own (the image
// library's code cache makes its temporary files with 0066) would else
// leave a picture made by another thread unreadable to the web server.
std::atomic<int> outputMode{-1};

// Set up once, before any worker starts, and kept until the process ends,
// since a handler may run at any moment.
PartSlot* slots = nullptr;
int slotCount = 0;

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The children writing parts: killed first, so that none writes a part
// again after it is removed.
std::atomic<int>* children = nullptr;
int childCount = 0;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the children");

extern "C" void removePartsAndStop(int signal) {
    for (int i = 0; i < childCount; ++i) {
        const int pid = children[i].load();
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
    for (int i = 0; i < slotCount; ++i)
        if (slots[i].armed.load())
            ::unlink(slots[i].path);
    // The run then ends as the signal would have ended it. A worker may yet
    // start a part in the moment this takes; the next run removes it.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

int claimSlot(const fs::path& part) {
    const std::string& text = part.native();
    if (text.size() >= PATH_MAX)
        return -1;  // too long to create in the first place
    for (int i = 0; i < slotCount; ++i) {
        bool expected = false;
        if (slots[i].taken.compare_exchange_strong(expected, true)) {
            std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
            slots[i].armed.store(true);
            return i;
        }
    }
    return -1;
}

}  // namespace

fs::path partName(const fs::path& target) {
    std::string name = ".";
    name += target.filename().string();
    name += partSuffix;
    return target.parent_path() / name;
}

bool isPartFileName(std::string_view name) {
    return name.size() > 1 + sizeof partSuffix - 1 && name.front() == '.' && name.ends_with(partSuffix);
}

bool isPartName(const fs::path& file) { return isPartFileName(file.filename().native()); }

PartFile::PartFile(const fs::path& targetFile)
    : target(targetFile), part(partName(targetFile)), slot(claimSlot(part)) {
    std::error_code ignored;
    fs::remove(part, ignored);  // a stale part is never written into
}

PartFile::~PartFile() {
    std::error_code ignored;
    fs::remove(part, ignored);
    if (slot >= 0) {
        slots[slot].armed.store(false);
        slots[slot].taken.store(false);
    }
}

void rememberOutputMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    outputMode = static_cast<int>(0666 & ~mask);
}

std::string commitPart(PartFile* file) {
    std::error_code error;
    // A part of its own (not a hard link to a photo, whose mode is the
    // owner's) gets the run's mode, whatever the umask was as it was made.
    struct stat made {};
    const int mode = outputMode;
    if (mode >= 0 && ::lstat(file->part.c_str(), &made) == 0 && S_ISREG(made.st_mode) && made.st_nlink == 1 &&
        static_cast<int>(made.st_mode & 07777) != mode)
        ::chmod(file->part.c_str(), static_cast<mode_t>(mode));
    fs::rename(file->part, file->target, error);
    if (error)
        return "cannot rename " + file->part.string() + " to " + file->target.string() + ": " + error.message();
    // Where both names already lead to one file (a hard link to the photo
    // made again), rename changes nothing and the part's name stays.
    fs::remove(file->part, error);
    return "";
}

void startPartCleanup(int threads) {
    rememberOutputMode();
    if (slots == nullptr) {
        // Two parts a thread leaves room for one nested in another.
        slotCount = 2 * threads + 2;
        slots = new PartSlot[static_cast<std::size_t>(slotCount)];
        childCount = 2 * threads + 2;
        children = new std::atomic<int>[static_cast<std::size_t>(childCount)] {};
    }
    struct sigaction action {};
    action.sa_handler = removePartsAndStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : stopSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : stopSignals) {
        // A signal ignored from the start (nohup, a background job) stays so.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int watchChild(int pid) {
    for (int i = 0; i < childCount; ++i) {
        int expected = 0;
        if (children[i].compare_exchange_strong(expected, pid))
            return i;
    }
    return -1;
}

void forgetChild(int slot) {
    if (slot >= 0 && slot < childCount)
        children[slot].store(0);
}
