// Any bytes as a servers.dat: never a crash, a bounded list of entries that
// each have an address, names and addresses in sound UTF-8 without the game's
// formatting codes, and a file cut short gives the first entries of the whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "steuerung/serverliste.hpp"

namespace {

namespace sl = lagomat::serverliste;

void pruefe(bool bedingung) {
  if (!bedingung) std::abort();
}

// Whether `t` is UTF-8 as the standard defines it: shortest forms, no
// surrogates, nothing beyond U+10FFFF.
bool istUtf8(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<std::uint8_t>(t[i]);
    const std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                        : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > t.size()) return false;
    std::uint32_t z = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto f = static_cast<std::uint8_t>(t[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      z = z << 6 | (f & 0x3F);
    }
    const std::uint32_t kleinste[] = {0, 0, 0x80, 0x800, 0x10000};
    if (z < kleinste[n] || z > 0x10FFFF || (z >= 0xD800 && z <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view datei(reinterpret_cast<const char*>(daten), groesse);
  const auto alle = sl::LiesServerDat(datei);
  pruefe(alle.size() <= sl::maxEintraege);
  for (const auto& e : alle) {
    pruefe(!e.adresse.empty() && istUtf8(e.adresse) && istUtf8(e.name));
    pruefe(e.name.find("\xC2\xA7") == std::string::npos);
  }
  // Cut at a place the input itself chooses: the entries of the part are the
  // first ones of the whole, unchanged.
  const std::size_t schnitt = groesse == 0 ? 0 : daten[groesse - 1] * groesse / 256;
  const auto teil = sl::LiesServerDat(datei.substr(0, schnitt));
  pruefe(teil.size() <= alle.size());
  for (std::size_t i = 0; i < teil.size(); ++i) {
    pruefe(teil[i].name == alle[i].name && teil[i].adresse == alle[i].adresse);
  }
  if (auto utf8 = sl::AusModifiziertemUtf8(datei)) pruefe(istUtf8(*utf8));
  return 0;
}
