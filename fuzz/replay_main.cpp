// Runs a fuzz target's entry point once on each input named on the command
// line, a file or every file of a directory, so that the committed seeds run
// as ordinary tests with any compiler and without libFuzzer.
//   <target>_replay DIR|FILE...
// Exits 0 when every input ran and the target returned 0 or -1 for each, as
// libFuzzer requires; a fault in the target ends the run as it would there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Only some targets define it; weak, so that the others link without one.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The inputs `argument` names, in a fixed order; false when it names none.
bool collectInputs(const char* argument, std::vector<fs::path>* inputs) {
    std::error_code error;
    const fs::path path = fs::absolute(argument, error);
    if (error)
        return false;
    if (fs::is_regular_file(path, error)) {
        inputs->push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error))
        return false;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    if (error)
        return false;
    std::sort(files.begin(), files.end());
    inputs->insert(inputs->end(), files.begin(), files.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR|FILE...\n", argv[0]);
        return 2;
    }
    // The paths are made absolute first: a target's initialization may
    // change the working directory, as libFuzzer lets it.
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collectInputs(argv[i], &inputs)) {
            std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
            return 2;
        }
    }
    // A replay of nothing would pass without testing anything.
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    // The count goes to the standard output the replay started with, which
    // a target may point elsewhere to keep its pages out of the way.
    std::FILE* report = fdopen(dup(STDOUT_FILENO), "w");
    if (report == nullptr) {
        std::perror("standard output");
        return 1;
    }
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);

    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "%s: cannot read\n", input.c_str());
            return 1;
        }
        // A block of exactly the input's size, as libFuzzer passes it, so
        // that AddressSanitizer reports a read past its end.
        std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        const int result = LLVMFuzzerTestOneInput(data.get(), bytes.size());
        if (result != 0 && result != -1) {
            std::fprintf(stderr, "%s: the target returned %d\n", input.c_str(), result);
            return 1;
        }
    }
    std::fprintf(report, "ran %zu inputs\n", inputs.size());
    return std::fclose(report) == 0 ? 0 : 1;
}
