// Outputs are written under a hidden name beside their own and renamed into
// place, so that no reader (nor a later run) takes a half-written file. No
// part outlives its run: a part that is not put in place is removed, a run
// stopped by a signal removes the parts in hand before it ends, and a run
// removes what one killed outright left behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// ".NAME.part" beside NAME.
std::filesystem::path partName(const std::filesystem::path& target);
bool isPartName(const std::filesystem::path& file);
// The same of a file name alone.
bool isPartFileName(std::string_view name);

// One output being written. The part is registered from construction on,
// so that an interrupted run removes it; whatever of it is still there when
// the record goes is removed.
struct PartFile {
    explicit PartFile(const std::filesystem::path& target);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    std::filesystem::path target;
    std::filesystem::path part;
    int slot;  // in the table the signal handler reads; -1: none
};

// The umask as it stands now gives every part put in place its mode;
// startPartCleanup calls it, while the run has one thread.
void rememberOutputMode();

// Renames the part over its target, a part of its own with the run's mode;
// "" or what went wrong.
[[nodiscard]] std::string commitPart(PartFile* file);

// Before the first part and before any worker starts: room for the parts of
// `threads` threads at once, and handlers for SIGINT, SIGTERM and SIGHUP
// that remove them and then end the run as the signal would have.
void startPartCleanup(int threads);

// A child process (an encoder writing a part) that a stopped run kills
// before it removes the parts, so that none writes on. watchChild gives the
// slot that forgetChild frees once the child has been waited for; -1 when
// the table is full or not set up (the child is then only waited for).
int watchChild(int pid);
void forgetChild(int slot);
