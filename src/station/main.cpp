// kestrin-station: the receiving station without a window, meant to run as a service.
#include <malloc.h>
#include <signal.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "model/version.h"
#include "reception/stop_signals.h"
#include "station/options.h"
#include "station/station.h"
#include "station/station_passes.h"

namespace {

constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

int PrintPasses(const kestrin::StationOptions& options) {
    const double now_s =
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    const kestrin::PassListing listing = kestrin::ListStationPasses(options, now_s);
    if (listing.old) std::fprintf(stderr, "kestrin-station: %s\n", listing.old->c_str());
    std::fputs(listing.text.c_str(), stdout);
    std::fflush(stdout);
    if (listing.error.empty()) return 0;
    std::fprintf(stderr, "kestrin-station: %s\n", listing.error.c_str());
    return kExitCannotStart;
}

}  // namespace

int main(int argc, char** argv) {
    // glibc gives every thread that allocates an arena of its own; the page's server threads,
    // the archive's worker and the journal's syncer would keep megabytes each that a station
    // beside the radio does not have to spare.
    mallopt(M_ARENA_MAX, 2);
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const kestrin::StationStart start =
        kestrin::ParseStationOptions(arguments, kestrin::CurrentEnvironment());
    switch (start.action) {
        case kestrin::StationStart::Action::Help:
            std::fputs(kestrin::kStationUsage.data(), stdout);
            return 0;
        case kestrin::StationStart::Action::Version:
            std::printf("kestrin-station %s\n", kestrin::kProgramVersion);
            return 0;
        case kestrin::StationStart::Action::Refuse:
            // A misspelt key beside a wrong value is worth fixing in the same edit.
            for (const std::string& warning : start.warnings) {
                std::fprintf(stderr, "kestrin-station: warning: %s\n", warning.c_str());
            }
            for (const std::string& problem : start.problems) {
                std::fprintf(stderr, "kestrin-station: %s\n", problem.c_str());
            }
            std::fputs(kestrin::kStationUsage.data(), stderr);
            return kExitUsage;
        case kestrin::StationStart::Action::Run:
            break;
    }
    if (start.options.passes) return PrintPasses(start.options);

    // Before Qt starts any thread, so that every thread leaves the stop signals to the loop.
    kestrin::StopSignals::Block();
    // A reader of the JSON lines that goes away must not end the station.
    signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    kestrin::StopSignals stop_signals;
    // Without the signalfd the signals end the program as usual, without the clean stop.
    if (!stop_signals.IsListening()) kestrin::StopSignals::Unblock();
    kestrin::Station station(start.options, {});
    for (const std::string& warning : start.warnings) {
        kestrin::StationLog().Line(kestrin::LogLevel::Warning, warning);
    }
    if (!station.Start()) {
        kestrin::StationLog().Line(kestrin::LogLevel::Error,
                                   station.ErrorText().toStdString() + "; not started");
        return kExitCannotStart;
    }
    QObject::connect(&stop_signals, &kestrin::StopSignals::StopAsked, &application, [&] {
        station.Stop();
        QCoreApplication::quit();
    });
    return application.exec();
}
