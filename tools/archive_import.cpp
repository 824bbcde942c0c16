// Adds KISS captures and text logs to a beacon archive, as a load does, and says how long it
// took: archive_import ARCHIVE FILE...   (a FILE ending in .txt is a text log)

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "archiving_progress.h"
#include "decode/kiss_reader.h"
#include "decode/text_log.h"
#include "model/session.h"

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
    auto session = std::make_unique<kestrin::Session>();
    kestrin::NoLoadProgress quiet;
    for (int n = 2; n < argc; ++n) {
        const std::string path = argv[n];
        const bool text_log = path.size() > 4 && path.substr(path.size() - 4) == ".txt";
        session->ResetFrameStore();
        session->SetDumpText({});
        kestrin::ArchivingProgress progress(
            *session, writer, path, !text_log, quiet, [](const kestrin::ArchiveError& error) {
                std::fprintf(stderr, "%s\n", error.Message().c_str());
            });
        const auto error = text_log ? kestrin::LoadTextLog(path, *session, progress)
                                    : kestrin::DecodeKissFile(path, *session, progress);
        if (error) std::fprintf(stderr, "%s\n", error->Message().c_str());
    }
    if (auto error = writer.Flush()) std::fprintf(stderr, "%s\n", error->Message().c_str());
    if (writer.Failure()) return 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%lld new beacons, %lld already archived, %.3f s\n",
                static_cast<long long>(writer.NewBeacons()),
                static_cast<long long>(writer.KnownBeacons()), took.count());
    return 0;
}
