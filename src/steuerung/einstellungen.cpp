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

Einstellungen StandardEinstellungen() { return {"mc.hypixel.net", 25565, 100}; }

std::filesystem::path EinstellungsPfad() {
  auto konfig = plattform::KonfigOrdner();
  if (!konfig) return {};
  return *konfig / "Lagomat" / "einstellungen.json";
}

void ladeEinstellungen(Einstellungen& einst, const std::filesystem::path& pfad) {
  if (pfad.empty()) return;
  std::ifstream datei(pfad, std::ios::binary);
  if (!datei) return;
  std::string inhalt((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
  if (datei.bad()) return;
  json::LiesNachsichtig(inhalt, jsonFelder(einst));
}

std::string Kodiere(const Einstellungen& einst) {
  return json::Objekt()
      .Feld("server", einst.Server)
      .Feld("port", einst.Port)
      .Feld("ping", einst.Ping)
      .Text();
}

void speichere(const Einstellungen& einst, const std::filesystem::path& pfad) {
  if (pfad.empty()) return;
  plattform::LegeOrdnerAn(pfad.parent_path());
  plattform::ErsetzeDatei(pfad, Kodiere(einst));
}

}  // namespace lagomat
