// How far a run is: a bar on a terminal, updated as photos finish, and one
// summary line at the end either way.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

struct Progress {
    std::FILE* stream;
    bool isTerminal;
    int total;  // photos
    int done;
    // Clips count by their duration: a second of video weighs as a photo.
    double totalSeconds;
    double doneSeconds;
    std::chrono::steady_clock::time_point start;
    std::mutex lock;  // workers report from their own threads
};

void startProgress(Progress* progress, std::FILE* stream, int total, double totalSeconds = 0);
// One more photo finished (made, skipped or failed).
void advanceProgress(Progress* progress);
// So many more seconds of clips done.
void advanceClipSeconds(Progress* progress, double seconds);
// A message line from any thread; the bar is drawn again below it.
void reportLine(Progress* progress, const std::string& line);
// Clears the bar, so that the next line starts on an empty line.
void endProgress(Progress* progress);
double secondsSinceStart(const Progress& progress);
