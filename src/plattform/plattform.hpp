// The platform layer: the few calls that differ between Windows and POSIX.
// Nothing outside src/plattform includes an operating-system header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lagomat::plattform {

// One DNS SRV record as the resolver returned it.
struct SrvEintrag {
  std::uint16_t prioritaet = 0;
  std::uint16_t gewicht = 0;
  std::uint16_t port = 0;
  std::string ziel;  // target host as an absolute name, ending in "."
};

// A DNS server to ask instead of the system's own (used by tests only).
struct Namensserver {
  std::string adresse;  // IPv4 address text
  std::uint16_t port = 53;
};

// Looks up the SRV records of `name` (for example "_minecraft._tcp.example.org").
// Gives an empty list when the lookup fails or finds no record.
std::vector<SrvEintrag> suchSrv(const std::string& name,
                                const std::optional<Namensserver>& server = std::nullopt);

// Whether listeners set the address-reuse option: on POSIX it lets a port whose
// old connections linger in TIME_WAIT be bound again; on Windows it would let a
// second program bind a port that is in use, so it stays off there.
#ifdef _WIN32
inline constexpr bool adresseWiederverwenden = false;
#else
inline constexpr bool adresseWiederverwenden = true;
#endif

}  // namespace lagomat::plattform
