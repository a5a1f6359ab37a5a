/*
 * Draws a one-line progress bar that overwrites itself on a terminal, and prints messages above
 * it, while workers report from several threads. startProgress fills the shared Progress before
 * the first report; the advance functions then add to its counts, and they and reportLine redraw
 * the bar through drawBar. They take the lock, so counts and output stay whole. On a stream that
 * is no terminal the counts still move, but only messages are written.
 */
#include "make/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr int barWidth = 30;

// Rounds before splitting, so 59.6 s reads 1:00 and not 0:60. Minutes are not folded into hours:
// 3725 s reads 62:05.
std::string clockText(double seconds) {
    const long whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// Takes no lock itself: once workers run, the caller must hold it. With 10 photos and 30 s of
// clips, 5 photos and 10 s done make 15 of 40, so 11 of the 30 cells are filled.
void drawBar(Progress* progress) {
    const double elapsed = secondsSinceStart(*progress);
    const double rate = elapsed > 0 ? progress->done / elapsed : 0.0;
    const double work = progress->total + progress->totalSeconds;
    // Clip seconds reported beyond their total are not counted, so clips alone cannot push the bar
    // past its end.
    const double worked = progress->done + std::min(progress->doneSeconds, progress->totalSeconds);
    const int filled = work > 0 ? static_cast<int>(barWidth * worked / work) : barWidth;
    std::string bar(static_cast<std::size_t>(std::min(filled, barWidth)), '#');
    bar.resize(barWidth, '.');
    const double workRate = elapsed > 0 ? worked / elapsed : 0.0;
    const std::string left =
        workRate > 0 ? clockText((work - worked) / workRate) + " left" : std::string("--:-- left");
    // Each part only when there is something of its kind: photos, clips.
    std::string counts;
    if (progress->total > 0 || progress->totalSeconds <= 0) {
        char photos[64];
        std::snprintf(photos, sizeof photos, "%d/%d photos, %.1f/s, ", progress->done, progress->total, rate);
        counts = photos;
    }
    if (progress->totalSeconds > 0)
        counts += clockText(std::min(progress->doneSeconds, progress->totalSeconds)) + "/" +
                  clockText(progress->totalSeconds) + " of video, ";
    std::fprintf(progress->stream, "\r[%s] %s%s ", bar.c_str(), counts.c_str(), left.c_str());
    std::fflush(progress->stream);
}

}  // namespace

void startProgress(Progress* progress, std::FILE* stream, int total, double totalSeconds) {
    progress->stream = stream;
    progress->isTerminal = isatty(fileno(stream)) != 0;
    progress->total = total;
    progress->done = 0;
    progress->totalSeconds = totalSeconds;
    progress->doneSeconds = 0;
    progress->start = std::chrono::steady_clock::now();
    if (progress->isTerminal && (total > 0 || totalSeconds > 0))
        drawBar(progress);
}

void advanceClipSeconds(Progress* progress, double seconds) {
    const std::lock_guard<std::mutex> hold(progress->lock);
    progress->doneSeconds += seconds;
    if (progress->isTerminal)
        drawBar(progress);
}

void advanceProgress(Progress* progress) {
    const std::lock_guard<std::mutex> hold(progress->lock);
    ++progress->done;
    if (progress->isTerminal)
        drawBar(progress);
}

void reportLine(Progress* progress, const std::string& line) {
    const std::lock_guard<std::mutex> hold(progress->lock);
    // Overwrites the bar with 120 blanks, so that a shorter message leaves no tail of it behind.
    if (progress->isTerminal)
        std::fprintf(progress->stream, "\r%*s\r", barWidth + 90, "");
    std::fprintf(progress->stream, "%s\n", line.c_str());
    if (progress->isTerminal)
        drawBar(progress);
}

void endProgress(Progress* progress) {
    const std::lock_guard<std::mutex> hold(progress->lock);
    if (progress->isTerminal && (progress->total > 0 || progress->totalSeconds > 0))
        std::fprintf(progress->stream, "\r%*s\r", barWidth + 90, "");
}

double secondsSinceStart(const Progress& progress) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
}
