/*
 * Tests sender process ids and the check of whether a sender has ended. An id joins program, PID,
 * start ticks, boot id and host, and FromId parses it back. An id missing any part, or carrying
 * PID 0, parses to nothing. ThisSenderProcess reads this process's start ticks and boot id from a
 * proc-style folder. SenderGone answers true only when the id names a process of this host whose
 * PID is gone, now belongs to a later start, or ran under another boot.
 */
#include "archive/sender_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "model/file_io.h"
#include "support/ended_process.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

// A boot id in the form FromId accepts; below, the word short in its place is rejected.
constexpr const char* kBootId = "0f6a3c1e-5d2b-4c7a-9e8f-1a2b3c4d5e6f";

TEST(SenderProcess, AnIdReadsBackAndOtherFormsNameNoProcess) {
    const SenderProcess process{"station", 4242, 987654, kBootId, "ground-station.local"};
    const std::string id = process.Id();
    EXPECT_EQ(id, std::string("station-4242-987654-") + kBootId + "@ground-station.local");
    const std::optional<SenderProcess> back = SenderProcess::FromId(id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->program, "station");
    EXPECT_EQ(back->pid, 4242);
    EXPECT_EQ(back->start_ticks, 987654);
    EXPECT_EQ(back->boot_id, kBootId);
    EXPECT_EQ(back->host, "ground-station.local");
    // A program name with a dash of its own.
    EXPECT_EQ(SenderProcess::FromId(std::string("web-page-7-8-") + kBootId + "@h")->program,
              "web-page");

    const char* others[] = {
        "station-1",                       // a name a test gives
        "station-4242-1797159362800",      // an older program's id: no boot, no host
        "station-4242-987654-short@host",  // no boot id
        "station-x-987654-0f6a3c1e-5d2b-4c7a-9e8f-1a2b3c4d5e6f@host",  // no PID
        "station-0-987654-0f6a3c1e-5d2b-4c7a-9e8f-1a2b3c4d5e6f@host",  // PID 0
        "station-4242-987654-0f6a3c1e-5d2b-4c7a-9e8f-1a2b3c4d5e6f@",   // no host
        "",
    };
    for (const char* other : others) EXPECT_FALSE(SenderProcess::FromId(other)) << other;
}

TEST(SenderProcess, TheStartIsReadAfterACommandOfAnyName) {
    const testing_support::TempFolder proc;
    const std::string pid = std::to_string(getpid());
    // A fake proc root holding <root>/<pid>/stat and <root>/sys/kernel/random/boot_id, the two
    // files read under the root passed to ThisSenderProcess.
    ASSERT_TRUE(std::filesystem::create_directories(proc.path() + "/" + pid));
    ASSERT_TRUE(std::filesystem::create_directories(proc.path() + "/sys/kernel/random"));
    // Field 22 after a command holding blanks and parentheses, as the kernel writes it.
    ASSERT_FALSE(WriteWholeFile(proc.path() + "/" + pid + "/stat",
                                pid + " (a) b (c) S 1 1 1 0 -1 4194304 127 0 0 0 0 0 0 0 20 0 1 "
                                      "0 82464 3133440 407\n"));
    ASSERT_FALSE(
        WriteWholeFile(proc.path() + "/sys/kernel/random/boot_id", std::string(kBootId) + "\n"));
    const std::optional<SenderProcess> process = ThisSenderProcess("window", proc.path());
    ASSERT_TRUE(process);
    EXPECT_EQ(process->program, "window");
    EXPECT_EQ(process->pid, getpid());
    EXPECT_EQ(process->start_ticks, 82464);
    EXPECT_EQ(process->boot_id, kBootId);
}

using testing_support::EndedProcess;

TEST(SenderGone, OnlyAProcessOfThisMachineThatNoLongerRunsIsGone) {
    // With no root given, this reads the real /proc of this machine.
    const std::optional<SenderProcess> self = ThisSenderProcess("station");
    ASSERT_TRUE(self) << "this machine has a /proc";
    EXPECT_FALSE(SenderGone(self->Id())) << "this process runs";

    SenderProcess ended = *self;
    // EndedProcess gives a PID that no running process has.
    ended.pid = EndedProcess();
    EXPECT_TRUE(SenderGone(ended.Id())) << "killed: no process of its PID";

    SenderProcess reused = *self;
    // Same PID but other start ticks: the PID now names a different process.
    reused.start_ticks += 1;
    EXPECT_TRUE(SenderGone(reused.Id())) << "its PID runs another process, started later";

    SenderProcess before_reboot = *self;
    // Any boot id other than this machine's current one marks a process from an earlier boot.
    before_reboot.boot_id = kBootId;
    EXPECT_TRUE(SenderGone(before_reboot.Id())) << "it ran before this machine's last boot";

    // Built from the ended process but on another host. SenderGone cannot look at another
    // machine's processes, so it answers false even though this PID has ended here.
    SenderProcess elsewhere = ended;
    elsewhere.host = self->host + "-other";
    EXPECT_FALSE(SenderGone(elsewhere.Id())) << "another machine's process: nobody here knows";

    // An id that FromId rejects names no process, so it is never reported gone.
    EXPECT_FALSE(SenderGone("station-1")) << "no process named";
}

}  // namespace
}  // namespace kestrin
