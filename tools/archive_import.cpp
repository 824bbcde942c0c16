// Adds KISS captures and text logs to a beacon archive through the load path, as
// kestrin-decode --archive does, and says how long it took: archive_import ARCHIVE FILE...
// (a FILE ending in .kss is a capture, any other a text log)

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "session/load.h"
#include "session/session.h"

namespace {

class ArchiveErrorPrinter final : public kestrin::LoadListener {
  public:
    void ArchiveFailed(const kestrin::ArchiveError& error) override {
        std::fprintf(stderr, "%s\n", error.Message().c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE FILE...\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto archive = kestrin::Archive::Open(argv[1], kestrin::OpenMode::ReadWrite);
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.Error().Message().c_str());
        return 1;
    }
    kestrin::ArchiveWriter writer(**archive);
    kestrin::Session session;
    session.SetKeepsDumpText(false);
    session.SetCollectsReportRows(false);
    session.SetArchive(&writer);
    ArchiveErrorPrinter listener;
    // One load per file, as the store holds one load's records at most.
    for (int n = 2; n < argc; ++n) {
        const kestrin::LoadInput input{argv[n], kestrin::FormatOfPath(argv[n])};
        if (const auto error = kestrin::LoadFiles(session, std::span(&input, 1), listener).error) {
            std::fprintf(stderr, "%s\n", error->Message().c_str());
        }
    }
    if (writer.Failure()) return 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%lld new beacons, %lld already archived, %.3f s\n",
                static_cast<long long>(writer.NewBeacons()),
                static_cast<long long>(writer.KnownBeacons()), took.count());
    return 0;
}
