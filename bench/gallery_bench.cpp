// Figures for what a page costs as the gallery grows. Nothing here passes or
// fails; targets are printed beside the figures.
//
// The galleries are those `gallery make` writes: in its set-up the benchmark
// makes a small real gallery from the example photos, each with a sidecar
// description, and repeats that control file's photo lines, each file name
// numbered, to 100, 1,000, 10,000 and 100,000 photos; the page template is
// the one the tool wrote (a page of 20).
//
// 1. Whole requests: gallery.cgi started as a web server starts it (CGI
//    environment, a fresh process per request, the gallery as working
//    directory), a page of 20 from the middle with a selected photo, against
//    the streaming floor of the same file (bench/floor.c: the control file
//    read through one reused 64 KiB block with every line end found, and the
//    rest of a request's I/O) in the same run, in five rounds, with peak
//    memory and page faults of both.
// 2. In-process (Google Benchmark): the loader and the page render for the
//    same galleries, and a large template.
//
// usage: gallery_bench PATH-TO-gallery.cgi PATH-TO-bench_floor PATH-TO-bench_launch [benchmark flags]
//        gallery_bench --in-process [benchmark flags]   (part 2 only, for profiling)
//        gallery_bench --make-gallery DIR PHOTOS   (writes a gallery and exits)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gallery/control_file.h"
#include "gallery/gallery_state.h"
#include "render/template.h"
#include "support/text.h"

namespace {

constexpr int pagePhotos = 20;
constexpr int selectedOnPage = pagePhotos / 2;
// The order matters: reportRequests takes the first entry as its baseline, so it must equal
// smallestGallery and the rest must grow. The Arg values of the benchmarks below must be in this
// list too, because loadGallery exits when the directory of a size was not made.
const int gallerySizes[] = {100, 1000, 10000, 100000};

void writeFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// What one `gallery make` run wrote: the photo lines of its control file,
// what follows them, and its two templates.
struct MadeGallery {
    std::vector<std::string> photoLines;
    std::string afterList;  // the blank line and what follows it
    std::string masterTemplate;
    std::string errorTemplate;
};

MadeGallery madeGallery;

// A description as an owner writes one in a sidecar.
constexpr char sidecarText[] = "The harbour wall at dusk, the boats coming in.\n";

// Runs `gallery make` on the example photos, each given a sidecar, in
// `root`, and keeps what it wrote.
void makeWithTool(const std::string& root) {
    namespace fs = std::filesystem;
    const fs::path photos = fs::path(root) / "made-photos";
    const fs::path out = fs::path(root) / "made";
    fs::create_directories(photos);
    for (const fs::directory_entry& entry : fs::directory_iterator(GALLERY_EXAMPLE_PHOTOS)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".jpg")
            continue;
        fs::copy_file(entry.path(), photos / entry.path().filename());
        fs::path sidecar = photos / entry.path().filename();
        sidecar.replace_extension(".txt");
        writeFile(sidecar.string(), sidecarText);
    }
    const std::string tool = GALLERY_TOOL_PATH;
    const std::string from = photos.string();
    const std::string to = out.string();
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("make"),     const_cast<char*>(from.c_str()),
                    const_cast<char*>("--out"),      const_cast<char*>(to.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) == 0)
        waitpid(child, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        std::fprintf(stderr, "gallery make failed on %s (status %d)\n", from.c_str(), status);
        std::exit(1);
    }
    // Lines 1 to 5 name the gallery, its size and its files; the photo lines
    // follow up to the blank line.
    std::istringstream control(readFile((out / "gallery.ctl").string()));
    std::string line;
    for (int header = 0; header < 5 && std::getline(control, line); ++header) {
    }
    while (std::getline(control, line) && !line.empty())
        madeGallery.photoLines.push_back(line);
    madeGallery.afterList.assign(1, '\n');
    madeGallery.afterList.append(std::istreambuf_iterator<char>(control), {});
    madeGallery.masterTemplate = readFile((out / "master.html").string());
    madeGallery.errorTemplate = readFile((out / "error.html").string());
    if (madeGallery.photoLines.empty()) {
        std::fprintf(stderr, "gallery make wrote no photo lines\n");
        std::exit(1);
    }
}

// The made photo line for photo `n`: the made lines in turn, every file
// name in it numbered with the round, so that no two photos share one.
std::string numberedLine(int n) {
    const std::size_t made = madeGallery.photoLines.size();
    const std::string& line = madeGallery.photoLines[static_cast<std::size_t>(n) % made];
    std::string number(1, '-');
    number.append(std::to_string(static_cast<std::size_t>(n) / made));
    std::string numbered;
    numbered.reserve(line.size() + 8 * number.size());
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(".jpg", from)) != std::string::npos; from = at + 4)
        numbered.append(line, from, at - from).append(number).append(".jpg");
    numbered.append(line, from, std::string::npos);
    return numbered;
}

std::string controlFileText(const std::string& name, int photos) {
    std::string text = name + "\n" + std::to_string(photos + 1) + "\nmaster.html\nerror.html\naccess.log\n";
    text.reserve(text.size() + static_cast<std::size_t>(photos) * (madeGallery.photoLines[0].size() + 40));
    for (int i = 0; i < photos; ++i)
        text.append(numberedLine(i)).push_back('\n');
    return text + madeGallery.afterList;
}

// For 100 photos this is 50 - 6 = 44, a page of photos 44 to 55. Fewer than 12 photos can give a
// negative base: 10 gives -1.
int middleBase(int photos) { return photos / 2 - pagePhotos / 2; }

std::string galleryDirectory(const std::string& root, int photos) { return root + "/g" + std::to_string(photos); }

void makeGallery(const std::string& directory, int photos) {
    mkdir(directory.c_str(), 0755);
    writeFile(directory + "/bench.ctl", controlFileText("bench.ctl", photos));
    writeFile(directory + "/master.html", madeGallery.masterTemplate);
    writeFile(directory + "/error.html", madeGallery.errorTemplate);
}

// ---------------------------------------------------------------- whole requests

// Runs `args` once as a web server runs a CGI program, standard output to
// `outputPath`; returns its exit status.
int runOnce(const std::string& directory, const std::vector<std::string>& args, const std::string& query,
            const char* outputPath) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string queryVariable = "QUERY_STRING=" + query;
    char* envp[] = {const_cast<char*>("GATEWAY_INTERFACE=CGI/1.1"),
                    const_cast<char*>("REQUEST_METHOD=GET"),
                    const_cast<char*>(queryVariable.c_str()),
                    const_cast<char*>("REMOTE_ADDR=127.0.0.1"),
                    const_cast<char*>("SCRIPT_NAME=/cgi-bin/gallery.cgi"),
                    const_cast<char*>("SERVER_PROTOCOL=HTTP/1.1"),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    int status = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp) == 0)
        waitpid(child, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// The output of a command, or an empty text when it failed.
std::string commandOutput(const std::vector<std::string>& args) {
    // The command goes through a shell, and the quotes keep it from acting on the & between the
    // query's fields. The arguments themselves must not contain a single quote.
    std::string command;
    for (const std::string& a : args)
        command += "'" + a + "' ";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, n);
    // Text already read is dropped when the command fails, so measureRequests never takes figures
    // from a run that broke off halfway.
    return pclose(pipe) == 0 ? text : std::string{};
}

// One program's figures in one round: the median time, the peak memory and
// the median page faults of a request.
struct ProgramFigures {
    double micros;
    long kilobytes;
    long faults;
};

// One round: the floor, the program and, for a larger gallery, the program
// on the smallest one, taking turns.
struct RoundFigures {
    ProgramFigures floor;
    ProgramFigures cgi;
    ProgramFigures smallest;
};

constexpr int rounds = 5;

struct RequestFigures {
    int photos;
    long controlBytes;
    long pageBytes;
    RoundFigures round[rounds];
    int medianRound;  // the round whose ratio is the median of the five
};

constexpr int smallestGallery = 100;

double ratioOf(const RoundFigures& r) { return r.cgi.micros / r.floor.micros; }

std::string pageQuery(int photos) {
    return "control=bench.ctl&base=" + std::to_string(middleBase(photos)) + "&length=" + std::to_string(pagePhotos) +
           "&selected=" + std::to_string(selectedOnPage);
}

RequestFigures measureRequests(const std::string& cgi, const std::string& floor, const std::string& launcher,
                               const std::string& root, int photos) {
    const std::string directory = galleryDirectory(root, photos);
    const std::string query = pageQuery(photos);
    const std::string pagePath = directory + "/page.out";
    if (runOnce(directory, {cgi}, query, pagePath.c_str()) != 0) {
        std::fprintf(stderr, "gallery.cgi fails on the %d-photo gallery\n", photos);
        std::exit(1);
    }
    RequestFigures figures{photos, fileSize(directory + "/bench.ctl"), fileSize(pagePath), {}, 0};

    // Enough runs for a steady median in each of five rounds. The floor, the
    // program and the program on the smallest gallery take turns, so all see
    // the same machine: a photo's cost is the difference of two requests
    // measured side by side.
    const int runs = photos >= 100000 ? 40 : photos >= 10000 ? 100 : photos > smallestGallery ? 300 : 400;
    std::vector<std::string> command{launcher,
                                     std::to_string(runs),
                                     directory,
                                     query,
                                     floor,
                                     "bench.ctl",
                                     "master.html",
                                     std::to_string(figures.pageBytes),
                                     "floor.log",
                                     "--",
                                     directory,
                                     query,
                                     cgi};
    if (photos > smallestGallery) {
        for (const std::string& word :
             {std::string("--"), galleryDirectory(root, smallestGallery), pageQuery(smallestGallery), cgi})
            command.push_back(word);
    }
    for (RoundFigures& r : figures.round) {
        const std::string output = commandOutput(command);
        const int expected = photos > smallestGallery ? 9 : 6;
        if (std::sscanf(output.c_str(), "%lf %ld %ld %lf %ld %ld %lf %ld %ld", &r.floor.micros, &r.floor.kilobytes,
                        &r.floor.faults, &r.cgi.micros, &r.cgi.kilobytes, &r.cgi.faults, &r.smallest.micros,
                        &r.smallest.kilobytes, &r.smallest.faults) != expected) {
            std::fprintf(stderr, "the launcher failed on the %d-photo gallery\n", photos);
            std::exit(1);
        }
        if (photos <= smallestGallery)
            r.smallest = r.cgi;
    }
    int order[rounds];
    for (int i = 0; i < rounds; ++i)
        order[i] = i;
    std::sort(order, order + rounds,
              [&](int a, int b) { return ratioOf(figures.round[a]) < ratioOf(figures.round[b]); });
    figures.medianRound = order[rounds / 2];
    return figures;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// What a request may use at most: 2 MB and 8 bytes a photo.
long memoryLimitKilobytes(int photos) { return 2 * 1024 + (8L * photos) / 1024; }

// The bytes of a numbered photo line with its line feed, over the photos
// of the largest gallery.
std::size_t averageLineBytes() {
    const int photos = gallerySizes[std::size(gallerySizes) - 1];
    std::size_t total = 0;
    for (int i = 0; i < photos; i += 97)
        total += numberedLine(i).size() + 1;
    return total / static_cast<std::size_t>((photos + 96) / 97);
}

void reportRequests(const std::vector<RequestFigures>& all) {
    std::printf(
        "Whole request: gallery.cgi as a web server runs it, a page of %d from the middle with photo %d\n"
        "selected, the control file's lines as gallery make writes them (%zu bytes a line on average),\n"
        "against the streaming floor of the same file (read in 64 KiB blocks, every line end found,\n"
        "the template read, the page written, the log line appended). Median of %d rounds taken in\n"
        "turns with the floor: microseconds per request (process start included), peak RSS of the\n"
        "child and its page faults (wait4).\n\n",
        pagePhotos, selectedOnPage, averageLineBytes(), rounds);
    std::printf("%8s %8s | %8s %8s %6s %9s | %8s %8s %8s %7s | %6s %6s %6s %7s | %10s\n", "photos", "control",
                "floor us", "cgi us", "ratio", "target", "floor KB", "cgi KB", "limit KB", "memory", "floor", "cgi",
                "x", "faults", "us / photo");
    double lowest = 1e300, highest = 0;
    for (const RequestFigures& f : all) {
        const RoundFigures& r = f.round[f.medianRound];
        const double ratio = ratioOf(r);
        const double target = f.photos <= 100 ? 1.3 : f.photos <= 10000 ? 1.5 : 2.0;
        const bool hasTarget = f.photos != 1000;
        char targetText[32] = "-";
        if (hasTarget)
            std::snprintf(targetText, sizeof targetText, "%.1fx %s", target, verdict(ratio <= target));
        const long limitKb = memoryLimitKilobytes(f.photos);
        const double faultRatio = static_cast<double>(r.cgi.faults) / static_cast<double>(r.floor.faults);
        const bool faultTarget = f.photos >= 100000;
        char perPhoto[32] = "-";
        if (f.photos > smallestGallery) {
            const double cost = (r.cgi.micros - r.smallest.micros) / f.photos;
            std::snprintf(perPhoto, sizeof perPhoto, "%.4f", cost);
            lowest = std::min(lowest, cost);
            highest = std::max(highest, cost);
        }
        std::printf("%8d %7ldK | %8.0f %8.0f %5.2fx %9s | %8ld %8ld %8ld %7s | %6ld %6ld %5.1fx %7s | %10s\n",
                    f.photos, f.controlBytes / 1024, r.floor.micros, r.cgi.micros, ratio, targetText,
                    r.floor.kilobytes, r.cgi.kilobytes, limitKb,
                    f.photos >= 100000 ? verdict(r.cgi.kilobytes < limitKb) : "-", r.floor.faults, r.cgi.faults,
                    faultRatio, faultTarget ? (faultRatio < 5.0 ? "5x met" : "5x MISSED") : "-", perPhoto);
    }
    std::printf("\nratios of the %d rounds:\n", rounds);
    for (const RequestFigures& f : all) {
        std::printf("%8d:", f.photos);
        for (const RoundFigures& r : f.round)
            std::printf(" %.2fx", ratioOf(r));
        std::printf("\n");
    }
    std::printf("per-photo cost (t(N) - t(%d), taking turns) / N from %d to %d photos: %.4f to %.4f us\n\n",
                smallestGallery, all[1].photos, all.back().photos, lowest, highest);
    std::fflush(stdout);
}

// ---------------------------------------------------------------- in-process

std::string benchRoot;

// Standard output goes to /dev/null while a body renders pages.
class SilentOutput {
public:
    // The switch is made on the descriptor, so it holds for whatever writes to standard output.
    // Text already buffered is flushed after the real output is saved and before it is replaced,
    // or it would be lost in /dev/null.
    SilentOutput() : saved_(dup(1)) {
        std::fflush(stdout);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        close(devNull);
    }
    // The flush must come first: page text still in the buffer would otherwise appear on the real
    // output once it is back.
    ~SilentOutput() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    SilentOutput(const SilentOutput&) = delete;
    SilentOutput& operator=(const SilentOutput&) = delete;

private:
    int saved_;
};

// Loads the gallery of `photos` from its directory into galleryState.
void loadGallery(int photos) {
    // benchRoot is absolute, so this works from whichever gallery the previous benchmark left as
    // working directory. The relative file names in the benchmarks rely on this change.
    if (chdir(galleryDirectory(benchRoot, photos).c_str()) != 0)
        std::exit(1);
    copyText(galleryState.controlFile, "bench.ctl");
    LoadFailure failure{};
    if (loadControlFile(&failure) != 0) {
        std::fprintf(stderr, "bench.ctl does not load: code %d line %d\n", static_cast<int>(failure.code),
                     failure.line);
        std::exit(1);
    }
}

void loadControlFileBenchmark(benchmark::State& state) {
    const int photos = static_cast<int>(state.range(0));
    loadGallery(photos);
    for (auto _ : state)
        loadGallery(photos);
    state.SetItemsProcessed(state.iterations() * photos);
    state.SetBytesProcessed(state.iterations() * fileSize("bench.ctl"));
}
BENCHMARK(loadControlFileBenchmark)
    ->Name("load control file")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

void renderPageBenchmark(benchmark::State& state) {
    const int photos = static_cast<int>(state.range(0));
    loadGallery(photos);
    galleryState.base = middleBase(photos);
    galleryState.length = pagePhotos;
    galleryState.pageStep = pagePhotos;
    galleryState.selected = selectedOnPage;
    SilentOutput silent;
    for (auto _ : state) {
        renderTemplate("master.html", "");
        std::fflush(stdout);
    }
}
BENCHMARK(renderPageBenchmark)
    ->Name("render page of 20")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

void renderLargeTemplateBenchmark(benchmark::State& state) {
    loadGallery(1000);
    std::string large;
    while (large.size() < (4u << 20))
        large += madeGallery.masterTemplate;
    writeFile("large.html", large);
    galleryState.base = 0;
    galleryState.length = 20;
    galleryState.pageStep = 20;
    SilentOutput silent;
    for (auto _ : state) {
        renderTemplate("large.html", "");
        std::fflush(stdout);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(large.size()));
}
BENCHMARK(renderLargeTemplateBenchmark)->Name("render 4 MiB of the made template")->Unit(benchmark::kMillisecond);

// The children start inside gallery directories, where a path relative to the caller's directory
// would no longer lead to the program. realpath allocates its result, so it is copied and freed.
std::string absolute(const char* path) {
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        std::perror(path);
        std::exit(2);
    }
    std::string text = resolved;
    std::free(resolved);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make-gallery") == 0) {
        char madeTemplate[] = "/tmp/gallery-bench-made-XXXXXX";
        if (mkdtemp(madeTemplate) == nullptr)
            return 1;
        makeWithTool(madeTemplate);
        makeGallery(argv[2], std::atoi(argv[3]));
        std::filesystem::remove_all(madeTemplate);
        return 0;
    }
    const bool inProcessOnly = argc >= 2 && std::strcmp(argv[1], "--in-process") == 0;
    if (!inProcessOnly && (argc < 4 || argv[1][0] == '-' || argv[2][0] == '-' || argv[3][0] == '-')) {
        std::fprintf(stderr,
                     "usage: %s PATH-TO-gallery.cgi PATH-TO-bench_floor PATH-TO-bench_launch [benchmark flags]\n"
                     "       %s --in-process [benchmark flags]\n"
                     "       %s --make-gallery DIR PHOTOS\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    char rootTemplate[] = "/tmp/gallery-bench-XXXXXX";
    if (mkdtemp(rootTemplate) == nullptr)
        return 1;
    benchRoot = rootTemplate;
    makeWithTool(benchRoot);
    for (int photos : gallerySizes)
        makeGallery(galleryDirectory(benchRoot, photos), photos);

    int skipped = 1;
    if (!inProcessOnly) {
        const std::string cgi = absolute(argv[1]);
        const std::string floor = absolute(argv[2]);
        const std::string launcher = absolute(argv[3]);
        std::vector<RequestFigures> figures;
        for (int photos : gallerySizes)
            figures.push_back(measureRequests(cgi, floor, launcher, benchRoot, photos));
        reportRequests(figures);
        skipped = 3;
    }

    // The benchmark library takes the flags after the paths.
    argv[skipped] = argv[0];
    int benchmarkArgc = argc - skipped;
    benchmark::Initialize(&benchmarkArgc, argv + skipped);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const std::string cleanup = "rm -rf " + benchRoot;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
