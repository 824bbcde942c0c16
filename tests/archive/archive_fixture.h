#pragma once

// What the archive tests share: a fresh folder per test, archives opened in it, beacons made
// by the real decoders from generated captures and logs, and a load that feeds a writer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_keeper.h"
#include "capture_builder.h"
#include "session/load.h"
#include "session/session.h"
#include "support/file_test.h"
#include "text_log_builder.h"

namespace kestrin::testing_support {

// "2019-03-14 10:15:00" as some logs write it: "14.03.2019 10:15:00".
inline std::string DayFirst(std::string_view date_time) {
    return std::string(date_time.substr(8, 2)) + "." + std::string(date_time.substr(5, 2)) + "." +
           std::string(date_time.substr(0, 4)) + std::string(date_time.substr(10));
}

// A fixed clock for writers: 2026-12-13 10:00:00.000 UTC.
inline constexpr std::int64_t kNowMs = 1797156000000;
inline std::int64_t FixedClock() {
    return kNowMs;
}

// The records a load of `path` stores and the archive errors it met; the load feeds `keeper`
// when there is one, as the window's load does.
struct LoadResult {
    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::optional<FileError> file_error;
    std::vector<ArchiveError> archive_errors;  // each report the load got
    const FrameStore& store() const { return session->store(); }
};

// Notes the archive's failures as a load reports them.
class ArchiveErrors final : public LoadListener {
  public:
    explicit ArchiveErrors(std::vector<ArchiveError>& errors) : errors_(errors) {}
    void ArchiveFailed(const ArchiveError& error) override { errors_.push_back(error); }

  private:
    std::vector<ArchiveError>& errors_;
};

class ArchiveTest : public FileTest {
  protected:
    std::string ArchivePath(const std::string& name = "archive.sqlite") const {
        return (folder_ / name).string();
    }

    std::unique_ptr<Archive> OpenArchive(const ArchiveOptions& options = {},
                                         const std::string& name = "archive.sqlite",
                                         OpenMode mode = OpenMode::ReadWrite) {
        auto opened = Archive::Open(ArchivePath(name), mode, options);
        EXPECT_TRUE(opened) << (opened ? "" : opened.Error().Message());
        return opened ? std::move(*opened) : nullptr;
    }

    // A capture file of the beacons of MakeBeaconSeries(count, seed, start_s); gives its path.
    std::string WriteCapture(const std::string& name, int count, std::uint32_t seed,
                             std::int32_t start_s = capture::kSeriesStart) {
        return Write(name, capture::MakeCapture(count, seed, start_s));
    }

    // A text log of the same beacons as a printing decoder writes it: values with the 15
    // significant digits of NumberText, the time in the given form.
    std::string WriteTextLog(const std::string& name,
                             const std::vector<capture::BeaconFields>& series, bool day_first) {
        textlog::TextLogBuilder log;
        for (const capture::BeaconFields& fields : series) {
            const FrameRecord record = capture::ExpectedRecord(fields);
            textlog::BeaconBlock block;
            block.timestamp = day_first ? DayFirst(record.Timestamp) : record.Timestamp;
            block.position_time = record.PositionTime;
            block.values = record.Values;
            std::vector<std::string> lines = textlog::BlockLines(block);
            lines[46] = "Latitude: " + NumberText(record.Values[kLatitudeIndex]);
            lines[47] = "Longitude: " + NumberText(record.Values[kLongitudeIndex]);
            log.Lines(lines);
        }
        return Write(name, log.Text());
    }

    // Loads a capture or (by its .txt) a text log into a new session, feeding `keeper`.
    static LoadResult Load(const std::string& path, ArchiveKeeper* keeper) {
        LoadResult result;
        result.session->SetArchive(keeper);
        ArchiveErrors errors(result.archive_errors);
        const LoadInput input{path,
                              path.ends_with(".txt") ? InputFormat::TextLog : InputFormat::Kiss};
        result.file_error = LoadFiles(*result.session, std::span(&input, 1), errors).error;
        return result;
    }
};

}  // namespace kestrin::testing_support
