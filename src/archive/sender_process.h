#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The process behind a sender of the forward queue, as its lease names it, so that a process
// that starts can tell whether the holder of a lease is still running on this machine or died
// (kill -9, a power cut) and left the lease behind.
namespace kestrin {

// Where the kernel tells about processes; tests give a folder of their own in its form.
inline constexpr const char* kProcFolder = "/proc";

struct SenderProcess {
    std::string program;  // "station", "window": what the log names
    std::int64_t pid = 0;
    // Clock ticks from the boot to the process's start (/proc/PID/stat): with the boot, unique
    // for a process, and unlike a wall-clock time it never moves when the clock is set.
    std::int64_t start_ticks = 0;
    std::string boot_id;  // /proc/sys/kernel/random/boot_id
    std::string host;

    // "<program>-<pid>-<start ticks>-<boot id>@<host>".
    std::string Id() const;
    // None for an id of another form (an older program's, a name a test gave).
    static std::optional<SenderProcess> FromId(std::string_view id);
};

// This process as a sender named `program`; none where /proc cannot tell (not Linux).
std::optional<SenderProcess> ThisSenderProcess(std::string_view program,
                                               const std::string& proc_folder = kProcFolder);

// Whether the sender `id` was a process of this machine that is gone: its host is this one and
// it started in an earlier boot, or no process of its PID runs, or one that started at another
// time (as far as /proc shows it: a process hidden there counts as the sender). A sender of another
// machine, or an id that names no process, is never judged gone: only its lease running out frees
// what it holds.
bool SenderGone(std::string_view id, const std::string& proc_folder = kProcFolder);

}  // namespace kestrin
