#pragma once

#include <optional>

// kestrin-decode --passes and --track: the satellite's passes over a station and its ground
// track, from a file of two-line element sets.
namespace kestrin {

// Runs the orbit command the arguments ask for and gives its exit status; none when they ask
// for neither, so that the rest of the program takes them.
std::optional<int> RunOrbitCommand(int argc, char** argv);

}  // namespace kestrin
