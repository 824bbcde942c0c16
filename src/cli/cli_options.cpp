/*
 * Turns kestrin-decode's arguments into a DecodeStart in two passes. First a scan for --help and
 * --version that stops at "--"; then ReadOptions fills DecodeOptions one argument at a time, and
 * CheckCombination rejects options that cannot run together. Both later steps report a problem by
 * throwing UsageError. ParseDecodeOptions catches it and turns it into the Refuse action with the
 * error's message, so a UsageError never leaves this file.
 */
#include "cli/cli_options.h"

#include <algorithm>

#include "cli/option_values.h"

namespace kestrin {

namespace {

DecodeOptions ReadOptions(std::span<const std::string_view> arguments) {
    DecodeOptions options;
    bool files_only = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A FILE is anything after "--", an empty argument, anything not starting with '-', or the
        // lone "-". Checking empty first keeps argument[0] from being read on an empty view.
        if (files_only || argument.empty() || argument[0] != '-' ||
            argument == kStandardInputName) {
            options.files.emplace_back(argument);
        } else if (argument == "--") {
            files_only = true;
        } else if (argument == "--kiss" || argument == "--text") {
            const InputChoice format = argument == "--kiss" ? InputChoice::Kiss : InputChoice::Text;
            // Repeating one format flag is accepted; only the other one refuses. For example,
            // "--kiss --kiss" passes, and "--kiss --text" throws.
            if (options.format != InputChoice::ByExtension && options.format != format) {
                throw UsageError{"--kiss and --text exclude each other"};
            }
            options.format = format;
        } else if (argument == "--csv") {
            options.csv = true;
        } else if (argument == "--adsb") {
            options.adsb = true;
        } else if (argument == "--summary") {
            options.summary = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--stats") {
            options.stats = true;
        } else if (auto path = OptionValue("--register", "a file name", arguments, i)) {
            options.register_path = std::move(path);
        } else if (auto path = OptionValue("--positions", "a file name", arguments, i)) {
            options.positions_path = std::move(path);
        } else if (auto path = OptionValue("--archive", "a file name", arguments, i)) {
            options.archive_path = std::move(path);
        } else if (auto time = OptionValue("--from", "a time", arguments, i)) {
            options.from_s = RangeTime(*time, RangeEnd::From, "--from");
        } else if (auto time = OptionValue("--to", "a time", arguments, i)) {
            options.to_s = RangeTime(*time, RangeEnd::To, "--to");
        } else if (auto source = OptionValue("--remove-source", "a source", arguments, i)) {
            options.remove_source = std::move(source);
        } else if (auto folder = OptionValue("--make-register", "a folder", arguments, i)) {
            options.register_database = std::move(folder);
        } else {
            // Reached by any dash argument that no name matched, such as "-x".
            throw UsageError{"unknown option " + std::string(argument)};
        }
    }
    return options;
}

void CheckCombination(const DecodeOptions& options) {
    if (options.csv && options.adsb) throw UsageError{"--csv and --adsb exclude each other"};
    // --make-register is judged alone. Its DBDIR is its own value, so exactly one FILE (the
    // OUTPUT) must remain, and the other rules are skipped.
    if (options.register_database) {
        if (options.files.size() != 1) throw UsageError{"--make-register needs DBDIR and OUTPUT"};
        return;
    }
    const bool range = options.from_s || options.to_s;
    const bool archive_only = options.stats || options.remove_source;
    // Without FILEs the run reads the archive, so --archive is required and the options that act
    // on inputs are refused. --stats and --remove-source each replace the record listing, so
    // neither combines with a range or an output format.
    if (options.files.empty()) {
        if (!options.archive_path) throw UsageError{"no input file"};
        if (options.summary || options.positions_path ||
            options.format != InputChoice::ByExtension) {
            throw UsageError{"--summary, --positions, --kiss and --text need input files"};
        }
        if (options.stats && options.remove_source) {
            throw UsageError{"--stats and --remove-source exclude each other"};
        }
        if (archive_only && (range || options.csv || options.adsb)) {
            throw UsageError{"--stats and --remove-source print no records"};
        }
    } else if (range || archive_only) {
        throw UsageError{"--from, --to, --stats and --remove-source read the archive, not files"};
    }
    const auto stdin_names =
        std::count(options.files.begin(), options.files.end(), kStandardInputName);
    // Every "-" is counted, so "- -" is refused as two FILEs.
    if (stdin_names > 0) {
        // A stream has no end to wait for, so it cannot be one of several inputs of a load.
        if (options.files.size() != 1) {
            throw UsageError{"- (the standard input) must be the only FILE"};
        }
        if (options.format != InputChoice::Kiss) {
            throw UsageError{"- (the standard input) is read as a KISS stream: give --kiss"};
        }
    }
    // Checked in both modes, with or without FILEs.
    if (options.quiet && !options.archive_path) throw UsageError{"--quiet goes with --archive"};
}

}  // namespace

DecodeStart ParseDecodeOptions(std::span<const std::string_view> arguments) {
    DecodeStart start;
    // Only arguments before "--" count, so a FILE named --help after it stays a file. This scan
    // runs before ReadOptions, so --help wins even over an earlier unknown option.
    for (const std::string_view argument : arguments) {
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") {
            start.action = DecodeStart::Action::Help;
            return start;
        }
        if (argument == "--version") {
            start.action = DecodeStart::Action::Version;
            return start;
        }
    }
    try {
        start.options = ReadOptions(arguments);
        CheckCombination(start.options);
    } catch (const UsageError& error) {
        // When CheckCombination threw, start.options is already filled; when ReadOptions threw, it
        // stays at its defaults.
        start.action = DecodeStart::Action::Refuse;
        start.problem = error.message;
    }
    return start;
}

bool ReadsStandardInput(const DecodeOptions& options) {
    // Under --make-register the single FILE is the OUTPUT, so "-" there never means the standard
    // input.
    return !options.register_database && options.files.size() == 1 &&
           options.files.front() == kStandardInputName;
}

}  // namespace kestrin
