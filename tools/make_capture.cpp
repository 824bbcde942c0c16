// Writes a KISS capture of varied beacons for trying the decoder and the window out:
//   make_capture OUTPUT.kss [COUNT (default 15000)] [SEED (default 1)]
//                [START (Unix seconds of the first beacon's time, default 2016-01-01)]

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "capture_builder.h"
#include "model/file_io.h"

namespace {

// A whole number from a command-line argument, or false when it is not one.
template <typename Number>
bool ParseArgument(std::string_view text, Number& number) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    const bool help =
        argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
    // An output name that looks like an option is taken for one.
    if (help || argc < 2 || argc > 5 || argv[1][0] == '-') {
        std::fprintf(help ? stdout : stderr, "usage: %s OUTPUT.kss [COUNT] [SEED] [START]\n", argv[0]);
        return help ? 0 : 2;
    }
    int count = 15000;
    std::uint32_t seed = 1;
    if (argc >= 3 && (!ParseArgument(argv[2], count) || count < 0)) {
        std::fprintf(stderr, "COUNT must be a whole number of 0 or more: %s\n", argv[2]);
        return 2;
    }
    if (argc >= 4 && !ParseArgument(argv[3], seed)) {
        std::fprintf(stderr, "SEED must be a whole number: %s\n", argv[3]);
        return 2;
    }
    std::int32_t start_s = kestrin::capture::kSeriesStart;
    if (argc >= 5 && !ParseArgument(argv[4], start_s)) {
        std::fprintf(stderr, "START must be a whole number of seconds: %s\n", argv[4]);
        return 2;
    }
    const std::string capture = kestrin::capture::MakeCapture(count, seed, start_s);
    if (const auto error = kestrin::WriteWholeFile(argv[1], capture)) {
        std::fprintf(stderr, "%s\n", error->Message().c_str());
        return 1;
    }
    std::printf("%s: %d beacons, %zu bytes\n", argv[1], count, capture.size());
    return 0;
}
