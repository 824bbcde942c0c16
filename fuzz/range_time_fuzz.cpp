// Range TIME texts (--from, --to) and kestrin-decode's whole command line fed arbitrary text.
// Properties: a text is a time for both ends or for neither; a date's From is its midnight
// and its To the day's last second, any other time the same for both ends; the time written
// back in the program's own form parses to itself; the command line either runs or says why
// not, and a run's range is what the range texts say.
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "fuzz_check.h"
#include "model/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string_view text = fuzz::AsText(data, size);

    const auto from = ParseRangeTime(text, RangeEnd::From);
    const auto to = ParseRangeTime(text, RangeEnd::To);
    FUZZ_CHECK(from.has_value() == to.has_value());
    if (from) {
        FUZZ_CHECK(*to == *from || (*to == *from + 86399 && *from % 86400 == 0));
        // "YYYY-MM-DD hh:mm:ss" with a T for the blank is the form a user writes.
        std::string written = DateTimeText(*from);
        FUZZ_CHECK(written.size() == 19);
        written[10] = 'T';
        FUZZ_CHECK(ParseRangeTime(written + "Z", RangeEnd::From) == from);
    }

    // The input as arguments, split at NUL bytes, after an archive to read.
    std::vector<std::string> words = {"--archive", "a.sqlite"};
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string_view::npos;
         start = end + 1) {
        words.emplace_back(text.substr(start, end - start));
    }
    words.emplace_back(text.substr(start));
    const std::vector<std::string_view> arguments(words.begin(), words.end());
    const DecodeStart decoded = ParseDecodeOptions(arguments);
    if (decoded.action == DecodeStart::Action::Refuse) FUZZ_CHECK(!decoded.problem.empty());
    if (decoded.action == DecodeStart::Action::Run) {
        const DecodeOptions& options = decoded.options;
        if (options.from_s && options.to_s && options.files.empty()) {
            FUZZ_CHECK(options.archive_path.has_value());
        }
        FUZZ_CHECK(!(options.csv && options.adsb));
        if (ReadsStandardInput(options)) FUZZ_CHECK(options.format == InputChoice::Kiss);
    }
    return 0;
}
