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
    int total;
    int done;
    std::chrono::steady_clock::time_point start;
    std::mutex lock;  // workers report from their own threads
};

void startProgress(Progress* progress, std::FILE* stream, int total);
// One more photo finished (made, skipped or failed).
void advanceProgress(Progress* progress);
// A message line from any thread; the bar is drawn again below it.
void reportLine(Progress* progress, const std::string& line);
// Clears the bar, so that the next line starts on an empty line.
void endProgress(Progress* progress);
double secondsSinceStart(const Progress& progress);
