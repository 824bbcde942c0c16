// kestrin-station: the receiving station without a window, meant to run as a service.
#include <signal.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "model/version.h"
#include "reception/stop_signals.h"
#include "station/options.h"
#include "station/station.h"

namespace {

constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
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
