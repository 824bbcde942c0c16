#include "ui/common/topojson.h"

#include <QByteArray>
#include <QFile>
#include <string_view>

// The map data is compiled into the static library kestrin_ui, whose resources are not
// registered by themselves; Q_INIT_RESOURCE must stand outside any namespace.
static void InitMapResource() {
    Q_INIT_RESOURCE(map);
}

namespace kestrin {

std::optional<Topology> ReadMapTopology(const QString& name) {
    InitMapResource();
    QFile file(":/map/" + name);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    return ParseTopology(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace kestrin
