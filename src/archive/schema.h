#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/sql.h"

// The archive's tables, built step by step: a new archive runs every step from version 0, an
// older one the steps it lacks, so the upgrade path is the path every archive takes.
namespace kestrin::schema {

inline constexpr int kCurrentVersion = 3;
// PRAGMA application_id of every archive: "KSTR", so a foreign SQLite file is told apart.
inline constexpr std::int32_t kApplicationId = 0x4B535452;

// The 52 value columns in catalogue order, "a, b, ..." with `prefix` before each name.
std::string ValueColumns(std::string_view prefix = {});

// Runs the steps from `from_version` up to kCurrentVersion; the caller holds the transaction.
std::optional<sql::Error> Upgrade(sql::Database& database, int from_version);

}  // namespace kestrin::schema
