// kestrin-decode reading a KISS stream from its standard input, as from
// `socat -u TCP:HOST:8001 - | kestrin-decode --kiss -`: each record must come out while the
// stream is still open, before the next beacon is even sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture_builder.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

// 2026-12-13 10:00:00 UTC.
constexpr std::int32_t kDayStart = 1797156000;

// A guard against a hang only: a decoder that holds a record back never answers, and the
// test fails after this long instead of waiting for ctest's time-out.
constexpr int kHangGuardMs = 60000;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// kestrin-decode with a pipe to its standard input and one from its standard output.
class PipedDecoder {
  public:
    explicit PipedDecoder(const std::vector<std::string>& arguments) {
        int in[2];
        int out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::vector<std::string> words = {KESTRIN_DECODE_BIN};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = std::make_unique<Descriptor>(in[1]);
        from_ = std::make_unique<Descriptor>(out[0]);
    }
    ~PipedDecoder() {
        to_->Close();
        if (pid_ > 0) Wait();
    }

    void Send(const std::string& bytes) {
        ASSERT_EQ(::write(to_->get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next line of its output; empty when it ended or fell silent past the guard.
    std::string NextLine() {
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            pollfd ready{from_->get(), POLLIN, 0};
            if (::poll(&ready, 1, kHangGuardMs) <= 0) return {};
            char buffer[4096];
            const ssize_t got = ::read(from_->get(), buffer, sizeof buffer);
            if (got <= 0) return {};
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // Ends the stream and gives the exit status.
    int EndAndWait() {
        to_->Close();
        return Wait();
    }

  private:
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    std::unique_ptr<Descriptor> to_;
    std::unique_ptr<Descriptor> from_;
    std::string pending_;
};

std::string Frame(int minute) {
    capture::BeaconFields fields;
    fields.timestamp_s = kDayStart + 60 * minute;
    return capture::KissFrame(capture::MakeBeacon(fields));
}

class StreamCli : public testing_support::FileTest {};

TEST_F(StreamCli, EachRecordComesOutBeforeTheNextBeaconIsSent) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string first_line;  // printed before any beacon ("" for none)
    };
    const std::string archive = (folder_ / "archive.sqlite").string();
    const Case cases[] = {
        {"JSON lines", {"--kiss", "-"}, ""},
        {"CSV", {"--csv", "--kiss", "-"}, "frame,"},
        // Archiving does not hold the records back.
        {"archived", {"--archive", archive, "--kiss", "-"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipedDecoder decoder(c.arguments);
        if (!c.first_line.empty()) {
            EXPECT_EQ(decoder.NextLine().rfind(c.first_line, 0), 0u);
        }
        for (int minute = 0; minute < 3; ++minute) {
            // Half a frame, then the rest: the record waits for its frame's end only.
            const std::string frame = Frame(minute);
            decoder.Send(frame.substr(0, 70));
            decoder.Send(frame.substr(70));
            const std::string line = decoder.NextLine();
            const std::string time = "2026-12-13 10:0" + std::to_string(minute) + ":00";
            EXPECT_NE(line.find(time), std::string::npos) << line;
        }
        EXPECT_EQ(decoder.EndAndWait(), 0);
    }
}

TEST_F(StreamCli, TheArchiveKeepsTheStreamsBeaconsUnderTheSourceStdin) {
    const std::string archive = (folder_ / "archive.sqlite").string();
    {
        PipedDecoder decoder({"--archive", archive, "--quiet", "--kiss", "-"});
        decoder.Send(Frame(0) + Frame(1) + std::string("\xC0\x00garbage", 9) + Frame(2));
        EXPECT_EQ(decoder.EndAndWait(), 0);
    }
    const testing_support::RunResult stats = testing_support::RunCommand(
        std::string(KESTRIN_DECODE_BIN) + " --archive " + archive + " --stats", folder_);
    EXPECT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("beacons: 3\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("source: 3 stdin\n"), std::string::npos) << stats.out;
}

TEST_F(StreamCli, AnEmptyStreamPrintsNothingAndSucceeds) {
    PipedDecoder decoder({"--kiss", "-"});
    EXPECT_EQ(decoder.EndAndWait(), 0);
    EXPECT_EQ(decoder.NextLine(), "");
}

}  // namespace
}  // namespace kestrin
