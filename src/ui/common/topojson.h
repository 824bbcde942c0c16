#pragma once

#include <QString>
#include <optional>

#include "adsb/land_outline.h"

namespace kestrin {

// A bundled map file (":/map/" + name), decoded by the core; none when it cannot be read or
// is not a topology.
std::optional<Topology> ReadMapTopology(const QString& name);

}  // namespace kestrin
