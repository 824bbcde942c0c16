/*
 * Holds the register and settings given at construction; SetArchive also tells the frame store to
 * decode past its records only while an archive is set.
 */
#include "session/session.h"

#include <utility>

namespace kestrin {

Session::Session(AircraftRegister aircraft_register, Settings settings)
    : aircraft_register_(std::move(aircraft_register)), settings_(std::move(settings)) {}

void Session::SetArchive(ArchiveKeeper* keeper) {
    archive_ = keeper;
    store_.SetDecodesPastStore(keeper != nullptr);
}

}  // namespace kestrin
