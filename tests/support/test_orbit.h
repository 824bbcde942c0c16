#pragma once

// The orbit the tests compute passes, tracks and footprints of: a sun-synchronous test set
// (NORAD 99901, epoch 2026-12-11 12:00 UTC). Its passes over Munich are pass_reference.py's
// (tests/orbit).
namespace kestrin::testing_support {

inline constexpr char kSunSynchronous[] =
    "KESTRIN TEST SSO\n"
    "1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993\n"
    "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343\n";

}  // namespace kestrin::testing_support
