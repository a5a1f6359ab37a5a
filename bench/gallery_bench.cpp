// Prints how long the program's main paths take: a whole request as the web
// server runs it (process start included), loading a large control file, and
// streaming a large template. Figures only; nothing here passes or fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gallery/control_file.h"
#include "render/template.h"
#include "gallery/gallery_state.h"
#include "support/text.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void writeFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string controlFileText(int photos) {
    std::string text = "bench.ctl\n" + std::to_string(photos + 1) + "\nmaster.html\nerror.html\naccess.log\n";
    for (int i = 0; i < photos; ++i) {
        const std::string n = std::to_string(i);
        text += "thumbs/t" + n + ".jpg \"photos/photo " + n + ".jpg\" 2 Full photos/p" + n +
                ".jpg \"Small size\" small/p" + n + ".jpg \"Photo number " + n + " of the bench gallery\"\n";
    }
    return text;
}

std::string pageTemplate() {
    std::string text = "<!DOCTYPE html>\n<html><head><title>{control}</title></head><body>\n"
                       "<p>Photos {first} to {last} of {count}. <a href=\"?base={prev}\">prev</a> "
                       "<a href=\"?base={next}\">next</a></p>\n";
    for (int n = 0; n < 20; ++n) {
        const std::string i = std::to_string(n);
        text += "<figure><a href=\"?selected=" + i + "\"><img src=\"{thumb " + i + "}\" alt=\"{description " +
                i + "}\"></a>{downloadlink " + i + " 0} {downloadlink " + i + " 1}</figure>\n";
    }
    text += "<img src=\"{selectedphoto}\"><p>{selecteddescription}</p>\n</body></html>\n";
    return text;
}

// Runs gallery.cgi once as a web server would; returns its wall time in ms.
double runRequestOnce(const char* program, const std::string& directory) {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0)
            _exit(127);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        char* const argv[] = {const_cast<char*>(program), nullptr};
        char* const envp[] = {const_cast<char*>("REQUEST_METHOD=GET"),
                              const_cast<char*>("QUERY_STRING=control=bench.ctl&base=40&length=20&selected=3"),
                              const_cast<char*>("REMOTE_ADDR=127.0.0.1"),
                              const_cast<char*>("SCRIPT_NAME=/cgi-bin/gallery.cgi"), nullptr};
        execve(program, argv, envp);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "gallery.cgi failed (status %d)\n", status);
        std::exit(1);
    }
    return millisecondsSince(start);
}

void reportSeries(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    std::printf("%-44s runs %5zu  median %8.3f ms  mean %8.3f ms  p95 %8.3f ms\n", what, times.size(),
                times[times.size() / 2], sum / static_cast<double>(times.size()), times[times.size() * 95 / 100]);
}

// Runs `body` with standard output sent to /dev/null.
template <typename Body>
std::vector<double> timeSilently(int runs, Body body) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        std::fflush(stdout);
        times.push_back(millisecondsSince(start));
    }
    dup2(saved, 1);
    close(saved);
    close(devNull);
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-gallery.cgi\n", argv[0]);
        return 2;
    }
    char directoryTemplate[] = "/tmp/gallery-bench-XXXXXX";
    const std::string directory = mkdtemp(directoryTemplate);
    const char* program = argv[1];
    const std::string absoluteProgram = program[0] == '/' ? program : std::string(getcwd(nullptr, 0)) + "/" + program;

    writeFile(directory + "/bench.ctl", controlFileText(200));
    writeFile(directory + "/master.html", pageTemplate());
    writeFile(directory + "/error.html", "<p>{result}</p>\n");

    std::vector<double> requestTimes;
    for (int i = 0; i < 400; ++i)
        requestTimes.push_back(runRequestOnce(absoluteProgram.c_str(), directory));
    reportSeries("request, 200-photo gallery, page of 20", requestTimes);

    if (chdir(directory.c_str()) != 0)
        return 1;
    writeFile("large.ctl", [] {
        std::string text = controlFileText(20000);
        return "large.ctl" + text.substr(text.find('\n'));
    }());
    copyText(galleryState.controlFile, "large.ctl");
    reportSeries("load control file of 20000 photos", timeSilently(20, [] {
                     LoadFailure failure{};
                     if (loadControlFile(&failure) != 0)
                         std::exit(1);
                 }));

    std::string large;
    while (large.size() < (4u << 20))
        large += pageTemplate();
    writeFile("large.html", large);
    galleryState.base = 0;
    galleryState.length = 20;
    galleryState.pageStep = 20;
    const auto renderTimes = timeSilently(20, [] { renderTemplate("large.html", ""); });
    reportSeries("render 4 MiB template, 5% of it tags", renderTimes);
    std::printf("%-44s %8.1f MiB/s (median)\n", "template throughput",
                (static_cast<double>(large.size()) / (1 << 20)) /
                    ([&] { auto t = renderTimes; std::sort(t.begin(), t.end()); return t[t.size() / 2]; }() / 1000.0));

    std::string cleanup = "rm -rf " + directory;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
