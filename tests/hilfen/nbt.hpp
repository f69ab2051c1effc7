// Minecraft's NBT written by hand, byte by byte, so that a test can also
// write what no sound writer would: the servers.dat of the game's server list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testhilfe {

struct Nbt {
  std::string b;
  // Where each server's compound ended: the reader has that entry from there on.
  std::vector<std::size_t> enden;

  Nbt& u8(std::uint8_t v) { b += static_cast<char>(v); return *this; }
  Nbt& u16(std::uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  Nbt& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Nbt& text(std::string_view s) { u16(static_cast<std::uint16_t>(s.size())); b += s; return *this; }
  Nbt& tag(std::uint8_t typ, std::string_view name) { return u8(typ).text(name); }
  Nbt& textTag(std::string_view name, std::string_view wert) { return tag(8, name).text(wert); }
  Nbt& kopf() { return tag(10, ""); }
  Nbt& serverListe(std::uint32_t n) { return tag(9, "servers").u8(10).u32(n); }
  // One server as the game writes it: an icon and a flag beside the two strings.
  Nbt& server(std::string_view name, std::string_view ip) {
    textTag("icon", "iVBORw0KGgo=").tag(1, "acceptTextures").u8(1);
    textTag("name", name).textTag("ip", ip).u8(0);
    enden.push_back(b.size());
    return *this;
  }
  Nbt& schluss() { return u8(0).u8(0); }  // the list's last compound is written; the root ends
};

// A whole servers.dat with these servers (name, address), as the game writes it.
inline std::string serverDat(const std::vector<std::pair<std::string, std::string>>& server) {
  Nbt n;
  n.kopf().serverListe(static_cast<std::uint32_t>(server.size()));
  for (const auto& [name, ip] : server) n.server(name, ip);
  return n.u8(0).b;
}

}  // namespace testhilfe
