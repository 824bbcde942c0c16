#pragma once

#include <utility>

#include "adsb/aircraft_register.h"
#include "adsb/report_list.h"
#include "archive/archive_keeper.h"
#include "model/frame_store.h"
#include "settings/settings.h"

namespace kestrin {

// Everything one run of a program holds: the frame store (records, FrameCount, the type
// counters, the dump text), the ADS-B report rows that gather over the run's loads, and the
// aircraft register and settings it was started with. The window holds one, kestrin-decode
// makes one per run, tests as many as they like; no widget owns any of it.
class Session {
  public:
    Session() = default;
    Session(AircraftRegister aircraft_register, Settings settings);

    FrameStore& store() { return store_; }
    const FrameStore& store() const { return store_; }
    AdsbReportList& reports() { return reports_; }
    const AdsbReportList& reports() const { return reports_; }
    const AircraftRegister& aircraft_register() const { return aircraft_register_; }
    const Settings& settings() const { return settings_; }
    // Settings changed while running (the sharing ones, from File > Share beacons...). The
    // parts that took a setting when they were made keep theirs.
    void SetSettings(Settings settings) { settings_ = std::move(settings); }

    // What the session keeps beyond the records. The command line prints neither the dump
    // text nor, unless asked, the report rows, so it builds neither.
    void SetKeepsDumpText(bool keeps) { store_.SetKeepsDumpText(keeps); }
    bool CollectsReportRows() const { return collects_report_rows_; }
    void SetCollectsReportRows(bool collects) { collects_report_rows_ = collects; }

    // The archive that keeps every beacon the session decodes, also those past the store's
    // records; none: the archive is off. The keeper belongs to the program, which flushes it.
    void SetArchive(ArchiveKeeper* keeper);
    ArchiveKeeper* archive() const { return archive_; }

  private:
    FrameStore store_;
    AdsbReportList reports_;
    AircraftRegister aircraft_register_;
    Settings settings_;
    bool collects_report_rows_ = true;
    ArchiveKeeper* archive_ = nullptr;
};

}  // namespace kestrin
