#pragma once

#include <QString>
#include <vector>

#include "capture_builder.h"
#include "model/frame_store.h"

namespace kestrin::testing_support {

// Empty when both sessions hold the same records and the same dump text; else what differs.
inline QString SessionMismatch(const FrameStore& live, const FrameStore& file) {
    if (live.FrameCount() != file.FrameCount()) {
        return QStringLiteral("%1 beacons live, %2 from the file")
            .arg(live.FrameCount())
            .arg(file.FrameCount());
    }
    for (int n = 1; n <= live.StoredFrameCount(); ++n) {
        if (!(live.Record(n) == file.Record(n))) return QStringLiteral("record %1 differs").arg(n);
    }
    if (live.DumpText() != file.DumpText()) return QStringLiteral("the dump texts differ");
    return {};
}

// Empty when records first..first+series.size()-1 are those `series` encodes; else the
// first that is not.
inline QString SeriesMismatch(const FrameStore& session, int first,
                              const std::vector<capture::BeaconFields>& series) {
    for (std::size_t i = 0; i < series.size(); ++i) {
        const int n = first + static_cast<int>(i);
        if (!(session.Record(n) == capture::ExpectedRecord(series[i]))) {
            return QStringLiteral("record %1 differs").arg(n);
        }
    }
    return {};
}

}  // namespace kestrin::testing_support
