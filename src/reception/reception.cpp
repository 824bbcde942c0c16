/*
 * Connects a KISS client to the decoder, the recording, the archive journal and the forwarder.
 * Start optionally makes the daily capture and the forwarder, then connects. Each arrival reaches
 * Take, which stamps it, journals its whole beacon frames, appends it to the capture and feeds it
 * to a LiveKissFeed made at the first bytes. That feed reports to the Counter, which keeps the
 * reception's tallies and passes every call on to the program's listener. Stop tears this down in
 * dependency order, so a later Start begins a fresh feed and load. ShareTo may run at any time and
 * restarts the forwarder with the new servers.
 */
#include "reception/reception.h"

#include <utility>

#include "decode/beacon.h"

namespace kestrin {

// Passes every notification on to the program's listener, counting what the reception
// reports: beacons, and frames that are no beacons.
class Reception::Counter final : public LoadListener {
  public:
    Counter(Reception& reception, LoadListener& listener)
        : reception_(reception), listener_(listener) {}

    void FileStarting(const LoadInput& input) override { listener_.FileStarting(input); }
    bool BeaconCounted(int frame_count) override { return listener_.BeaconCounted(frame_count); }
    void ReportRowInserting(std::size_t position) override {
        listener_.ReportRowInserting(position);
    }
    void ReportRowInserted(std::size_t position) override { listener_.ReportRowInserted(position); }
    // beacons_recorded_ is also reset when a new recording file starts, so it counts per file;
    // beacons_received_ is never reset by Start, so it keeps growing across links.
    bool BeaconDone(const DecodedBeacon& beacon) override {
        ++reception_.beacons_received_;
        ++reception_.beacons_recorded_;
        return listener_.BeaconDone(beacon);
    }
    void FileDone(const LoadInput& input, const std::optional<FileError>& error) override {
        listener_.FileDone(input, error);
    }
    // The reception is told first, so the notice for a length not seen before goes out before the
    // listener hears of the frame.
    void OtherFrameIgnored(std::uint64_t length) override {
        reception_.TellOtherFrame(length);
        listener_.OtherFrameIgnored(length);
    }
    void ArchiveFailed(const ArchiveError& error) override { listener_.ArchiveFailed(error); }

  private:
    Reception& reception_;
    LoadListener& listener_;
};

Reception::Reception(Session& session, ArchiveService* archive, QString program, Wiring wiring,
                     QObject* parent)
    : QObject(parent),
      session_(session),
      archive_(archive),
      program_(std::move(program)),
      wiring_(std::move(wiring)) {
    // The retry delays are set here, before Start can call Connect, so the first attempt already
    // uses them.
    client_.SetRetryDelays(wiring_.kiss_first_retry_ms, wiring_.kiss_longest_retry_ms);
    connect(&client_, &KissClient::StateChanged, this, &Reception::LinkStateChanged);
    connect(&client_, &KissClient::StreamReceived, this, &Reception::Take);
    if (archive_ != nullptr) {
        // The forwarder may not exist (sharing off or archive not open yet); a write then wakes
        // nothing and the entries wait in the queue.
        connect(archive_, &ArchiveService::Written, this, [this] {
            if (forwarder_) forwarder_->Wake();
        });
        // An archive that opened late can keep what waits for the servers from now on.
        connect(archive_, &ArchiveService::Opened, this, [this] {
            // A forwarder is started only while running with servers to send to, and only if none
            // exists yet, so a repeated Opened does not start a second one.
            if (running_ && !forward_to_.empty() && !forwarder_) StartForwarder();
        });
    }
}

Reception::~Reception() {
    Stop();
}

// For example, host "localhost" and port 8001 give "tnc:localhost:8001".
std::string Reception::SourceText(const QString& host, quint16 port) {
    return "tnc:" + host.toStdString() + ":" + std::to_string(port);
}

void Reception::Start(const QString& host, quint16 port, QString record_folder,
                      LoadStarter start_load) {
    // A second Start while running is ignored; host, port and folder cannot change without a Stop
    // first.
    if (running_) return;
    running_ = true;
    start_load_ = std::move(start_load);
    source_ = SourceText(host, port);
    beacons_recorded_ = 0;
    // Clearing the told lengths lets each link report each odd frame length once again;
    // other_frames_ is not cleared and keeps counting.
    other_lengths_told_.clear();
    if (!record_folder.isEmpty()) {
        // A new capture replaces any earlier one, which Stop has already closed.
        capture_ =
            std::make_unique<DailyCapture>(std::move(record_folder), wiring_.recording_clock);
        connect(capture_.get(), &DailyCapture::FileStarted, this, [this](const QString& path) {
            beacons_recorded_ = 0;
            emit Notice(
                (std::exchange(recording_failed_, false) ? QStringLiteral("Recording again into ")
                                                         : QStringLiteral("Recording into ")) +
                    path,
                Level::Info);
        });
        connect(capture_.get(), &DailyCapture::RecordingFailed, this, [this](const QString& text) {
            recording_failed_ = true;
            emit Notice(text + QStringLiteral("; recording again as soon as a file can be written"),
                        Level::Error);
        });
    }
    // StartForwarder returns early while the archive has no open archive; the Opened handler
    // starts it later.
    if (!forward_to_.empty()) StartForwarder();
    client_.SetHost(host);
    client_.SetPort(port);
    client_.Connect();
}

void Reception::Stop() {
    if (!running_) return;
    // The frame in progress ends here, as at any break of the link; whatever came is decoded
    // and recorded before the files are written out.
    client_.Disconnect();
    running_ = false;
    // The feed's pending beacons go to the archive before the feed is destroyed, and the archive's
    // flush below then waits for them to be written.
    if (feed_) feed_->FlushArchive();
    feed_.reset();
    // The feed is dropped before the counter because the feed holds a reference to *counter_.
    counter_.reset();
    // Dropping the splitter keeps a partial frame from this link from being joined with the next
    // link's first bytes.
    splitter_.reset();
    if (archive_ != nullptr) archive_->FlushNow(ArchiveService::kStopFlushWaitMs);
    // The forwarder stops only after the archive flush, so the forward-queue entries for the last
    // beacons are written first; those the servers have not taken wait there.
    StopForwarder();
    if (capture_) capture_->Close();
}

std::optional<QString> Reception::ShareTo(const SharingSettings& sharing, bool dry_run) {
    if (feed_) feed_->FlushArchive();  // the beacons so far are queued as they were received
    // The forwarder is always stopped, because it was built with the old settings; it is rebuilt
    // below only when there are servers.
    StopForwarder();
    sharing_ = sharing;
    forward_to_.clear();
    std::optional<QString> problem;
    // With sharing off or a dry run, forward_to_ stays empty: nothing is queued and no forwarder
    // starts, and no problem is reported.
    if (sharing.On() && !dry_run) {
        if (archive_ == nullptr) {
            problem = QStringLiteral("the archive that keeps them waiting is not open");
        } else {
            forward_to_ = sharing.ServerNames();
        }
    }
    // The running feed takes the new list, so the beacons decoded from now on carry it; the
    // journal reads forward_to_ directly.
    if (feed_) feed_->ForwardTo(forward_to_);
    if (running_ && !forward_to_.empty()) StartForwarder();
    return problem;
}

void Reception::StartForwarder() {
    if (archive_ == nullptr || archive_->archive() == nullptr) return;  // started when it opens
    // The forwarder reads the queue from the archive's open archive and names itself after
    // program_ ("window", "station").
    forwarder_ = std::make_unique<SidsForwarder>(
        *archive_->archive(), sharing_, SidsForwarder::SenderId(program_), wiring_.forwarding);
    connect(forwarder_.get(), &SidsForwarder::Event, this,
            [this](const QString& line, SidsForwarder::Level level) { emit Notice(line, level); });
    connect(forwarder_.get(), &SidsForwarder::WaitingChanged, this, &Reception::WaitingChanged);
    forwarder_->Start();
}

void Reception::StopForwarder() {
    if (!forwarder_) return;
    forwarder_->Stop();
    forwarder_.reset();
}

void Reception::Take(const QByteArray& bytes) {
    // Empty reads are dropped before anything is stamped or created, so a link that delivers
    // nothing starts no load.
    if (bytes.isEmpty()) return;
    // The beacons' arrival is when their bytes were read, however long decoding them takes.
    arrival_ms_ = wiring_.clock_ms();
    // Journaled and recorded first: whatever happens while decoding, the bytes are on disk.
    const std::optional<std::uint64_t> journaled = JournalFrames(bytes);
    if (capture_) capture_->Append(bytes);
    if (!feed_) {
        // start_load_ runs once per link, at the first bytes; the Counter wraps the listener it
        // returns until Stop.
        counter_ = std::make_unique<Counter>(*this, start_load_());
        // The origin reads arrival_ms_ through the lambda, so every beacon decoded from these
        // bytes gets this read's stamp.
        StreamOrigin origin{source_, [this] { return arrival_ms_; }, forward_to_};
        feed_ = std::make_unique<LiveKissFeed>(session_, *counter_, std::move(origin));
    }
    feed_->Feed(bytes);
    // journaled is empty when there is no journal or the bytes held no whole beacon frame.
    if (archive_ != nullptr) archive_->Arrived(journaled);
    emit StreamTaken();
}

std::optional<std::uint64_t> Reception::JournalFrames(const QByteArray& bytes) {
    Journal* journal = archive_ != nullptr ? archive_->journal() : nullptr;
    // Without a journal, no splitter is made and nothing is journaled.
    if (journal == nullptr) return std::nullopt;
    // The splitter keeps the bytes of an unfinished frame between calls, so a frame split across
    // two reads is journaled once, whole.
    if (!splitter_) splitter_ = std::make_unique<KissBeaconSplitter>(kBeaconLength);
    bool appended = false;
    splitter_->Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                              static_cast<std::size_t>(bytes.size())),
                    [&](std::span<const std::uint8_t> frame) {
                        journal->Append(arrival_ms_, source_, forward_to_, frame);
                        appended = true;
                    });
    // Bytes that only continue a frame append nothing, and the archive is told no journal
    // position.
    if (!appended) return std::nullopt;
    const std::optional<std::string> failure = journal->Failure();
    // A notice goes out only when the failing state changes: one error when writes start failing,
    // one info line when they succeed again.
    if (failure.has_value() != journal_failing_) {
        journal_failing_ = failure.has_value();
        if (failure) {
            emit Notice(QString::fromStdString(*failure) +
                            QStringLiteral("; live beacons wait in memory alone until the "
                                           "journal can be written again"),
                        Level::Error);
        } else {
            emit Notice(QStringLiteral("the journal is written again"), Level::Info);
        }
    }
    return journal->Appended();
}

void Reception::TellOtherFrame(std::uint64_t length) {
    ++other_frames_;
    // set::insert reports false for a length already told, so frames of 30, 30 and 40 bytes give
    // other_frames_ 3 but only two notices.
    if (!other_lengths_told_.insert(length).second) return;
    emit Notice(QStringLiteral("a %1-byte frame is no beacon (beacons are %2 bytes); frames like "
                               "it are counted and ignored")
                    .arg(length)
                    .arg(kBeaconLength),
                Level::Info);
}

}  // namespace kestrin
