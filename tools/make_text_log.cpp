// Writes a reproducible text log for trying out and timing the text log parser:
//   make_text_log <output.txt> [blocks (default 15000)] [seed]
// CR LF line ends, Windows-1252, beacon type announcements of other types in between the
// "Beacon type 1 0:" blocks, positions spread over the world, ICAO addresses varied.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/file_io.h"
#include "text_log_builder.h"

int main(int argc, char** argv) {
    const bool help =
        argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
    // An output name that looks like an option is taken for one.
    if (help || argc < 2 || argc > 4 || argv[1][0] == '-') {
        std::fprintf(help ? stdout : stderr, "usage: %s <output.txt> [blocks] [seed]\n", argv[0]);
        return help ? 0 : 2;
    }
    const long blocks = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 15000;
    const unsigned long seed = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
    if (blocks < 0 || blocks > 1000000) {
        std::fprintf(stderr, "blocks must be 0..1000000\n");
        return 2;
    }
    const std::string log =
        kestrin::textlog::SampleTextLog(static_cast<int>(blocks), static_cast<std::uint32_t>(seed));
    if (const auto error = kestrin::WriteWholeFile(argv[1], log)) {
        std::fprintf(stderr, "%s\n", error->Message().c_str());
        return 1;
    }
    std::printf("%s: %ld blocks, %zu bytes\n", argv[1], blocks, log.size());
    return 0;
}
