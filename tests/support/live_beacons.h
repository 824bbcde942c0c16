#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/forward_queue.h"
#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/frame_store.h"
#include "model/load_progress.h"

// Generated beacons as the live tests send them, expect their records, and see them forwarded
// or waiting in the archive's queue.
namespace kestrin::testing_support {

// Beacons first..end-1 of the series as KISS frames, as a TNC sends them.
inline QByteArray KissFrames(const std::vector<capture::BeaconFields>& series, int first, int end) {
    std::string bytes;
    for (int n = first; n < end; ++n) {
        bytes += capture::KissFrame(capture::MakeBeacon(series[static_cast<std::size_t>(n)]));
    }
    return QByteArray::fromStdString(bytes);
}

// The frame as a telemetry server gets it: bytes 2..145, without the KISS command byte, in
// uppercase hexadecimal.
inline QByteArray SharedFrameHex(const capture::BeaconBytes& beacon) {
    return QByteArray(reinterpret_cast<const char*>(beacon.data()) + 1, 144).toHex().toUpper();
}
inline QByteArray SharedFrameHex(const capture::BeaconFields& fields) {
    return SharedFrameHex(capture::MakeBeacon(fields));
}
inline std::vector<QByteArray> SharedFrameHexes(const std::vector<capture::BeaconFields>& series,
                                                int first, int end) {
    std::vector<QByteArray> frames;
    for (int n = first; n < end; ++n)
        frames.push_back(SharedFrameHex(series[static_cast<std::size_t>(n)]));
    return frames;
}

// The records of beacons first..end-1 of the series.
inline std::vector<FrameRecord> ExpectedRecords(const std::vector<capture::BeaconFields>& series,
                                                int first, int end) {
    std::vector<FrameRecord> records;
    for (int n = first; n < end; ++n) {
        records.push_back(capture::ExpectedRecord(series[static_cast<std::size_t>(n)]));
    }
    return records;
}

// The records a capture file reopens to; none when it cannot be read.
inline std::vector<FrameRecord> RecordsOf(const QString& path) {
    FrameStore store;
    NoLoadProgress progress;
    if (DecodeKissFile(path.toStdString(), store, progress)) return {};
    std::vector<FrameRecord> records;
    for (int n = 1; n <= store.StoredFrameCount(); ++n) records.push_back(store.Record(n));
    return records;
}

// The receptions waiting in the archive's queue, for every server; -1 when unreadable.
inline qint64 WaitingReceptions(Archive& archive) {
    auto counts = ForwardQueue(archive).WaitingCounts();
    if (!counts) return -1;
    qint64 waiting = 0;
    for (const auto& count : *counts) waiting += count.waiting;
    return waiting;
}

}  // namespace kestrin::testing_support
