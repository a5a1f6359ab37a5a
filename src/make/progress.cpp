#include "make/progress.h"

#include <unistd.h>

#include <cmath>
#include <string>

namespace {

constexpr int barWidth = 30;

std::string clockText(double seconds) {
    const long whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

void drawBar(Progress* progress) {
    const double elapsed = secondsSinceStart(*progress);
    const double rate = elapsed > 0 ? progress->done / elapsed : 0.0;
    const int filled = progress->total > 0 ? barWidth * progress->done / progress->total : barWidth;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(barWidth, '.');
    const std::string left =
        rate > 0 ? clockText((progress->total - progress->done) / rate) + " left" : std::string("--:-- left");
    std::fprintf(progress->stream, "\r[%s] %d/%d photos, %.1f/s, %s ", bar.c_str(), progress->done, progress->total,
                 rate, left.c_str());
    std::fflush(progress->stream);
}

}  // namespace

void startProgress(Progress* progress, std::FILE* stream, int total) {
    progress->stream = stream;
    progress->isTerminal = isatty(fileno(stream)) != 0;
    progress->total = total;
    progress->done = 0;
    progress->start = std::chrono::steady_clock::now();
    if (progress->isTerminal && total > 0)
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
    if (progress->isTerminal)
        std::fprintf(progress->stream, "\r%*s\r", barWidth + 60, "");
    std::fprintf(progress->stream, "%s\n", line.c_str());
    if (progress->isTerminal)
        drawBar(progress);
}

void endProgress(Progress* progress) {
    const std::lock_guard<std::mutex> hold(progress->lock);
    if (progress->isTerminal && progress->total > 0)
        std::fprintf(progress->stream, "\r%*s\r", barWidth + 60, "");
}

double secondsSinceStart(const Progress& progress) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
}
