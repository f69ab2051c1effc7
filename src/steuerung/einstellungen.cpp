#include "steuerung/einstellungen.hpp"

#include <array>
#include <fstream>
#include <optional>

#include "plattform/plattform.hpp"
#include "steuerung/json.hpp"

namespace lagomat {

std::array<json::Feld, 4> jsonFelder(Erweitert& e) {
  return {{{"ziel", &e.ziel},
           {"schwankung", &e.schwankung},
           {"aussetzerAlle", &e.aussetzerAlle},
           {"aussetzerDauer", &e.aussetzerDauer}}};
}

std::array<json::Feld, 7> jsonFelder(Einstellungen& e) {
  const auto o = jsonFelder(e.erweitert);
  return {{{"server", &e.Server}, {"port", &e.Port}, {"ping", &e.Ping}, o[0], o[1], o[2], o[3]}};
}

json::Objekt AlsJson(const Einstellungen& e) {
  const Erweitert standard;
  const auto& o = e.erweitert;
  json::Objekt j;
  j.Feld("server", e.Server).Feld("port", e.Port).Feld("ping", e.Ping);
  if (o.ziel != standard.ziel) j.Feld("ziel", o.ziel);
  if (o.schwankung != standard.schwankung) j.Feld("schwankung", o.schwankung);
  if (o.aussetzerAlle != standard.aussetzerAlle) j.Feld("aussetzerAlle", o.aussetzerAlle);
  if (o.aussetzerDauer != standard.aussetzerDauer) j.Feld("aussetzerDauer", o.aussetzerDauer);
  return j;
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

// Each option of `neu` that lies outside its range takes its value from `alt`
// again, one by one, as a member of the wrong type would have left it.
void behalteUngueltige(Erweitert& neu, const Erweitert& alt) {
  for (auto feld : {&Erweitert::schwankung, &Erweitert::aussetzerAlle, &Erweitert::aussetzerDauer}) {
    Erweitert probe = alt;
    probe.*feld = neu.*feld;
    if (!Gueltig(probe)) neu.*feld = alt.*feld;
  }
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
    behalteUngueltige(neu.erweitert, einst.erweitert);
    einst = std::move(neu);
  } catch (...) {
    // Whatever else fails leaves the settings as they were.
  }
}

std::string Kodiere(const Einstellungen& einst) { return AlsJson(einst).Text(); }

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
