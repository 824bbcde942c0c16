// Runs a fuzz target over every file of its saved corpus, so the corpus and the crash
// fixtures are replayed as an ordinary test under any compiler.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "model/file_io.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else {
            inputs.emplace_back(argv[i]);
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no corpus file to replay\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());  // a failure names the same file every time
    for (const fs::path& input : inputs) {
        std::string contents;
        if (const auto error = kestrin::ReadWholeFile(input.string(), contents)) {
            std::fprintf(stderr, "%s\n", error->Message().c_str());
            return 1;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.string().c_str(), contents.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(contents.data()),
                               contents.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
