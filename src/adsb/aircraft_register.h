#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrin {

inline constexpr std::int64_t kMaxAircraftAddress = 16777215;

// A register line's four texts after the address, in their order in the line (Windows-1252).
struct RegisterEntry {
    std::string old_registration;  // where older registers keep the registration
    std::string owner;             // the operator
    std::string registration;      // the one a report row shows
    std::string type;              // the type code
};

// The address a hexadecimal text names ("0x..", "&H..", bare digits); 0 when none.
std::int32_t ParseHexAddress(std::string_view text);

// Aircraft descriptions by 24-bit address, filled once from the register file.
class AircraftRegister {
  public:
    // Reads register file contents (header line skipped); later lines overwrite field by field.
    void LoadText(std::string_view contents);
    // The entry of an address 1..16777215 (four empty texts when unnamed); nullptr otherwise.
    const RegisterEntry* LookupAircraft(std::int64_t address) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::unordered_map<std::int32_t, RegisterEntry> entries_;
};

// The register from a file; a missing or unreadable file gives an empty register.
AircraftRegister LoadAircraftRegister(const std::string& path);

}  // namespace kestrin
