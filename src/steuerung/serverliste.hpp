// Minecraft's own list of servers (servers.dat): the reader of its NBT
// format, which the control side offers as suggestions for the server field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lagomat::serverliste {

// One entry of a server list, as the game shows it: the name (UTF-8, without
// the game's formatting codes) and the address the player typed.
struct Eintrag {
  std::string name;
  std::string adresse;
  bool operator==(const Eintrag&) const = default;
};

// Bounds that keep any file's reading small in time and memory.
inline constexpr std::size_t maxEintraege = 1000;
inline constexpr int maxTiefe = 32;

// The entries of an uncompressed servers.dat, in the file's order. Entries
// without an address are left out. A file that breaks off or is malformed
// gives the entries read soundly before the fault (or none); never more than
// `maxEintraege`.
std::vector<Eintrag> LiesServerDat(std::string_view datei);

// Java's modified UTF-8 (as NBT stores strings) as UTF-8: a NUL written as
// two bytes, characters beyond the BMP as two encoded surrogates. Nothing
// when the bytes are not modified UTF-8.
std::optional<std::string> AusModifiziertemUtf8(std::string_view text);

// A server name without the game's formatting codes ("§" and the character
// after it).
std::string OhneFormatcodes(std::string_view name);

}  // namespace lagomat::serverliste
