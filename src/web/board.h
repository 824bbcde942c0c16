#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/frame_record.h"

namespace kestrin {

// The newest beacon as the station took it.
struct NewestBeacon {
    FrameRecord record;
    std::optional<std::int64_t> received_ms;
    std::string source;  // where it came from, e.g. "tnc:127.0.0.1:8001"
};

enum class ArchiveState { Off, Working, Failing };

// What the station's thread knows and the web page shows. Plain values only: the web threads
// get copies, never a reference into the station.
struct StationStatus {
    std::string link_state;    // "connected", "connecting", "reconnecting", "disconnected"
    std::string link_address;  // "HOST:PORT" of the TNC
    std::int64_t started_ms = 0;
    std::int64_t beacons_received = 0;
    std::int64_t beacons_archived = 0;  // written to the archive since the start
    std::int64_t beacons_forwarded = 0;
    std::int64_t beacons_waiting = 0;  // for all servers, as the forwarder last counted
    std::int64_t other_frames_ignored = 0;
    std::vector<std::string> servers;  // names without user and password
    ArchiveState archive = ArchiveState::Off;
    std::optional<NewestBeacon> newest;
};

// Where the station's thread leaves its status and the web threads pick it up: each side
// holds the lock only for a copy, so a slow web request never holds up a beacon.
class StationBoard {
  public:
    void Publish(StationStatus status);
    StationStatus Snapshot() const;

  private:
    mutable std::mutex mutex_;
    StationStatus status_;
};

}  // namespace kestrin
