#include "steuerung/einstellungen.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include "plattform/plattform.hpp"
#include "steuerung/json.hpp"

namespace lagomat {

std::array<json::Feld, 3> jsonFelder(Einstellungen& e) {
  return {{{"server", &e.Server}, {"port", &e.Port}, {"ping", &e.Ping}}};
}

Einstellungen standardEinstellungen() { return {"mc.hypixel.net", 25565, 100}; }

std::filesystem::path einstellungsPfad() {
  auto konfig = plattform::konfigOrdner();
  if (!konfig) return {};
  return *konfig / "Lagomat" / "einstellungen.json";
}

void ladeEinstellungen(Einstellungen& einst, const std::filesystem::path& pfad) {
  if (pfad.empty()) return;
  std::ifstream datei(pfad, std::ios::binary);
  if (!datei) return;
  std::string inhalt((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
  if (datei.bad()) return;
  json::liesNachsichtig(inhalt, jsonFelder(einst));
}

std::string kodiere(const Einstellungen& einst) {
  return json::Objekt()
      .feld("server", einst.Server)
      .feld("port", einst.Port)
      .feld("ping", einst.Ping)
      .text();
}

void speichere(const Einstellungen& einst, const std::filesystem::path& pfad) {
  if (pfad.empty()) return;
  plattform::legeOrdnerAn(pfad.parent_path());
  plattform::ersetzeDatei(pfad, kodiere(einst));
}

}  // namespace lagomat
