#include "steuerung/einstellungen.hpp"

#include <array>
#include <fstream>
#include <optional>

#include "plattform/plattform.hpp"
#include "steuerung/json.hpp"

namespace lagomat {

std::array<json::Feld, 3> jsonFelder(Einstellungen& e) {
  return {{{"server", &e.Server}, {"port", &e.Port}, {"ping", &e.Ping}}};
}

Einstellungen StandardEinstellungen() { return {"mc.hypixel.net", 25565, 100}; }

std::filesystem::path EinstellungsPfad() {
  auto konfig = plattform::KonfigOrdner();
  if (!konfig) return {};
  return *konfig / "Lagomat" / "einstellungen.json";
}

namespace {

// The whole file, or nothing when it cannot be read to its end: no file, no
// access, a folder at the path, an I/O error on the way. The stream's read
// turns a failing read into its bad state instead of throwing it on.
std::optional<std::string> liesGanz(const std::filesystem::path& pfad) {
  std::ifstream datei(pfad, std::ios::binary);
  if (!datei) return std::nullopt;
  std::string inhalt;
  std::array<char, 4096> puffer;
  while (datei.read(puffer.data(), puffer.size()) || datei.gcount() > 0) {
    inhalt.append(puffer.data(), static_cast<std::size_t>(datei.gcount()));
  }
  if (datei.bad()) return std::nullopt;
  return inhalt;
}

}  // namespace

void ladeEinstellungen(Einstellungen& einst, const std::filesystem::path& pfad) noexcept {
  if (pfad.empty()) return;
  try {
    auto inhalt = liesGanz(pfad);
    if (!inhalt) return;
    // Members are taken one by one: decode into a copy, so that a failure
    // half-way (no memory) leaves the built-in settings whole.
    auto neu = einst;
    json::LiesNachsichtig(*inhalt, jsonFelder(neu));
    einst = std::move(neu);
  } catch (...) {
    // Whatever else fails leaves the settings as they were.
  }
}

std::string Kodiere(const Einstellungen& einst) {
  return json::Objekt()
      .Feld("server", einst.Server)
      .Feld("port", einst.Port)
      .Feld("ping", einst.Ping)
      .Text();
}

void speichere(const Einstellungen& einst, const std::filesystem::path& pfad) noexcept {
  if (pfad.empty()) return;
  try {
    plattform::LegeOrdnerAn(pfad.parent_path());
    plattform::ErsetzeDatei(pfad, Kodiere(einst));
  } catch (...) {
    // Silent like every failed save: the file keeps what it had.
  }
}

}  // namespace lagomat
