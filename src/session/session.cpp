#include "session/session.h"

#include <utility>

namespace kestrin {

Session::Session(AircraftRegister aircraft_register, Settings settings)
    : aircraft_register_(std::move(aircraft_register)), settings_(std::move(settings)) {}

void Session::SetArchive(ArchiveWriter* writer) {
    archive_ = writer;
    store_.SetDecodesPastStore(writer != nullptr);
}

}  // namespace kestrin
