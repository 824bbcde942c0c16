#pragma once

namespace kestrin {

// The program's version ("1.5.1"). It lives in a source file generated from the project's
// version, so a version bump rebuilds that one file instead of everything that uses the core.
extern const char kProgramVersion[];

}  // namespace kestrin
