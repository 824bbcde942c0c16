#include "archive/sender_process.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>

#include "model/ascii.h"
#include "model/file_io.h"

namespace kestrin {

namespace {

// /proc/PID/stat: "PID (COMMAND) STATE PPID ...", the start time the 22nd field. The command
// may hold blanks and parentheses, so the fields are counted from its last ")".
constexpr int kStartTimeField = 22;
constexpr int kFirstFieldAfterCommand = 3;

std::optional<std::int64_t> Number(std::string_view text) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < 0) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::int64_t> StartTicks(std::int64_t pid, const std::string& proc_folder) {
    std::string stat;
    if (ReadWholeFile(proc_folder + "/" + std::to_string(pid) + "/stat", stat)) {
        return std::nullopt;
    }
    const std::size_t command_end = stat.rfind(')');
    if (command_end == std::string::npos) return std::nullopt;
    std::size_t at = command_end + 1;
    for (int field = kFirstFieldAfterCommand;; ++field) {
        at = stat.find_first_not_of(' ', at);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t end = std::min(stat.find_first_of(" \n", at), stat.size());
        if (field == kStartTimeField) return Number(std::string_view(stat).substr(at, end - at));
        at = end;
    }
}

std::string BootId(const std::string& proc_folder) {
    std::string id;
    if (ReadWholeFile(proc_folder + "/sys/kernel/random/boot_id", id)) return {};
    return std::string(TrimBlanks(id.substr(0, id.find('\n'))));
}

std::string HostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

}  // namespace

std::string SenderProcess::Id() const {
    return program + "-" + std::to_string(pid) + "-" + std::to_string(start_ticks) + "-" + boot_id +
           "@" + host;
}

std::optional<SenderProcess> SenderProcess::FromId(std::string_view id) {
    // The program and the boot id hold "-" themselves: the host goes from the last "@", the
    // boot id is the 36 characters of a UUID before it, the numbers stand between them.
    constexpr std::size_t kBootIdLength = 36;
    const std::size_t at = id.rfind('@');
    if (at == std::string_view::npos || at < kBootIdLength + 1) return std::nullopt;
    SenderProcess process;
    process.host = id.substr(at + 1);
    const std::size_t boot_start = at - kBootIdLength;
    process.boot_id = id.substr(boot_start, kBootIdLength);
    if (id[boot_start - 1] != '-' || process.host.empty()) return std::nullopt;
    const std::string_view numbers_and_program = id.substr(0, boot_start - 1);
    const std::size_t ticks_dash = numbers_and_program.rfind('-');
    if (ticks_dash == std::string_view::npos) return std::nullopt;
    const std::size_t pid_dash = numbers_and_program.rfind('-', ticks_dash - 1);
    if (pid_dash == std::string_view::npos || ticks_dash == 0) return std::nullopt;
    const std::optional<std::int64_t> ticks = Number(numbers_and_program.substr(ticks_dash + 1));
    const std::optional<std::int64_t> pid =
        Number(numbers_and_program.substr(pid_dash + 1, ticks_dash - pid_dash - 1));
    if (!ticks || !pid || *pid == 0) return std::nullopt;
    process.program = numbers_and_program.substr(0, pid_dash);
    process.pid = *pid;
    process.start_ticks = *ticks;
    return process;
}

std::optional<SenderProcess> ThisSenderProcess(std::string_view program,
                                               const std::string& proc_folder) {
    SenderProcess process;
    process.program = program;
    process.pid = getpid();
    const std::optional<std::int64_t> ticks = StartTicks(process.pid, proc_folder);
    process.boot_id = BootId(proc_folder);
    process.host = HostName();
    if (!ticks || process.boot_id.empty() || process.host.empty()) return std::nullopt;
    process.start_ticks = *ticks;
    return process;
}

bool SenderGone(std::string_view id, const std::string& proc_folder) {
    const std::optional<SenderProcess> sender = SenderProcess::FromId(id);
    if (!sender || sender->host != HostName()) return false;
    const std::string boot_id = BootId(proc_folder);
    if (boot_id.empty()) return false;  // nothing to compare with: leave it to the lease
    if (sender->boot_id != boot_id) return true;
    // Asked of the kernel rather than of /proc, which may hide another user's processes.
    if (sender->pid > std::numeric_limits<pid_t>::max()) return true;
    if (kill(static_cast<pid_t>(sender->pid), 0) != 0 && errno == ESRCH) return true;
    // Its PID runs: the same process unless it started at another time (the PID was reused).
    const std::optional<std::int64_t> ticks = StartTicks(sender->pid, proc_folder);
    return ticks && *ticks != sender->start_ticks;
}

}  // namespace kestrin
