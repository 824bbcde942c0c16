#include "session/load.h"

#include "decode/kiss_reader.h"
#include "decode/text_log.h"
#include "model/ascii.h"

namespace kestrin {

namespace {

// The steps every beacon takes, whatever it came from, between the decoder and the listener.
class BeaconSteps final : public LoadProgress {
  public:
    BeaconSteps(Session& session, LoadListener& listener)
        : session_(session), listener_(listener) {}

    bool BeaconCounted(int frame_count) override {
        return Go(listener_.BeaconCounted(frame_count));
    }

    bool FrameDone(const DecodedBeacon& beacon) override {
        if (beacon.record != nullptr && session_.CollectsReportRows()) AddReportRow(*beacon.record);
        return Go(listener_.BeaconDone(beacon));
    }

    bool Stopped() const { return stopped_; }

  private:
    bool Go(bool go_on) {
        if (!go_on) stopped_ = true;
        return go_on;
    }

    void AddReportRow(const FrameRecord& record) {
        std::optional<std::string> row = BuildReportRow(record, session_.aircraft_register());
        if (!row) return;
        AdsbReportList& reports = session_.reports();
        const std::size_t position = reports.InsertPosition(*row);
        listener_.ReportRowInserting(position);
        reports.Insert(std::move(*row));
        listener_.ReportRowInserted(position);
    }

    Session& session_;
    LoadListener& listener_;
    bool stopped_ = false;
};

}  // namespace

InputFormat FormatOfPath(std::string_view path) {
    return EndsWithIgnoringAsciiCase(path, ".kss") ? InputFormat::Kiss : InputFormat::TextLog;
}

LoadOutcome LoadFiles(Session& session, std::span<const LoadInput> inputs, LoadListener& listener) {
    session.store().ResetFrameStore();
    BeaconSteps steps(session, listener);
    LoadOutcome outcome;
    for (const LoadInput& input : inputs) {
        listener.FileStarting(input);
        std::optional<FileError> error = input.format == InputFormat::Kiss
                                             ? DecodeKissFile(input.path, session.store(), steps)
                                             : LoadTextLog(input.path, session.store(), steps);
        if (steps.Stopped()) {
            outcome.stopped = true;
            return outcome;
        }
        listener.FileDone(input, error);
        if (error) {
            outcome.error = std::move(error);
            return outcome;  // the inputs after a failing one are not read
        }
    }
    return outcome;
}

struct StreamLoad::Wiring {
    Wiring(Session& session, LoadListener& listener)
        : steps(session, listener), decoder(session.store(), steps) {}
    BeaconSteps steps;
    KissStreamDecoder decoder;
};

StreamLoad::StreamLoad(Session& session, LoadListener& listener) {
    session.store().ResetFrameStore();
    wiring_ = std::make_unique<Wiring>(session, listener);
}

StreamLoad::~StreamLoad() = default;

bool StreamLoad::Feed(std::span<const std::uint8_t> bytes) {
    return wiring_->decoder.Feed(bytes);
}

void StreamLoad::Finish() {
    wiring_->decoder.Finish();
}

}  // namespace kestrin
