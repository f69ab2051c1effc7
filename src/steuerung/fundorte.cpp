#include "steuerung/fundorte.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "plattform/plattform.hpp"
#include "steuerung/serverliste.hpp"

namespace lagomat::serverliste {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

const std::string offiziell = "Minecraft Launcher";
const std::string prism = "Prism Launcher";
const std::string multimc = "MultiMC";
const std::string modrinth = "Modrinth App";
const std::string curseforge = "CurseForge";

// A path from UTF-8 (the platform layer's texts); empty for none.
fs::path ausUtf8(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  return fs::path(std::u8string(text->begin(), text->end()));
}

std::string alsUtf8(const fs::path& pfad) {
  const auto text = pfad.u8string();
  return std::string(text.begin(), text.end());
}

// `rest` under `basis`; absent when `basis` is.
fs::path unter(const fs::path& basis, const fs::path& rest) {
  return basis.empty() ? fs::path() : basis / rest;
}

// Each launcher's default folder, where its documentation puts it. MultiMC
// is portable: on Windows it keeps its instances beside itself, wherever it
// was unpacked, so it has no place there. The official launcher's game folder
// may be moved by the player and is then not found; nor are instances kept
// anywhere but the default.
std::vector<Ort> orteWindows(const Heimat& h) {
  return {
      {offiziell, unter(h.appData, ".minecraft"), Anlage::spielordner},
      {prism, unter(h.appData, "PrismLauncher/instances"), Anlage::instanzen},
      {prism, unter(h.benutzerprofil, "scoop/persist/prismlauncher/instances"), Anlage::instanzen},
      {modrinth, unter(h.appData, "ModrinthApp/profiles"), Anlage::profile},
      {modrinth, unter(h.appData, "com.modrinth.theseus/profiles"), Anlage::profile},
      {curseforge, unter(h.benutzerprofil, "curseforge/minecraft/Instances"), Anlage::profile},
  };
}

// The Flatpaks keep their data under ~/.var/app/<id>; the older Modrinth
// App's folder is "com.modrinth.theseus".
std::vector<Ort> orteLinux(const Heimat& h) {
  return {
      {offiziell, unter(h.heim, ".minecraft"), Anlage::spielordner},
      {offiziell, unter(h.heim, ".var/app/com.mojang.Minecraft/.minecraft"), Anlage::spielordner},
      {prism, unter(h.daten, "PrismLauncher/instances"), Anlage::instanzen},
      {prism, unter(h.heim, ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances"),
       Anlage::instanzen},
      {multimc, unter(h.heim, ".local/share/multimc/instances"), Anlage::instanzen},
      {modrinth, unter(h.daten, "ModrinthApp/profiles"), Anlage::profile},
      {modrinth, unter(h.daten, "com.modrinth.theseus/profiles"), Anlage::profile},
      {curseforge, unter(h.heim, "curseforge/minecraft/Instances"), Anlage::profile},
      {curseforge, unter(h.heim, "Documents/curseforge/minecraft/Instances"), Anlage::profile},
  };
}

// Whether `pfad` lies inside `wurzel` (both without links, "." or "..").
bool innerhalb(const fs::path& pfad, const fs::path& wurzel) {
  return std::mismatch(wurzel.begin(), wurzel.end(), pfad.begin(), pfad.end()).first == wurzel.end();
}

// The folder's entries, at most `maxInstanzen` of them, sorted by name so that
// the order does not depend on the file system's. A folder that cannot be
// read gives none.
std::vector<fs::path> eintraege(const fs::path& ordner) {
  std::vector<fs::path> liste;
  std::error_code fehler;
  fs::directory_iterator it(ordner, fehler);
  for (; !fehler && it != fs::directory_iterator() && liste.size() < maxInstanzen; it.increment(fehler)) {
    liste.push_back(it->path());
  }
  std::sort(liste.begin(), liste.end());
  return liste;
}

// An instance's game folder as Prism Launcher and MultiMC pick it.
fs::path spielordner(const fs::path& instanz) {
  std::error_code fehler;
  if (fs::is_directory(instanz / ".minecraft", fehler)) return instanz / ".minecraft";
  return instanz / "minecraft";
}

// One gathering: what has been read so far and what was found.
class Sammler {
 public:
  explicit Sammler(steady_clock::time_point frist) : frist_(frist) {}

  bool weiter() const { return gelesen_ < maxDateien && steady_clock::now() < frist_; }

  void durchsuche(const Ort& ort) {
    std::error_code fehler;
    const auto wurzel = fs::canonical(ort.wurzel, fehler);
    if (fehler || !weiter()) return;
    if (ort.anlage == Anlage::spielordner) return lies(wurzel, wurzel, ort.quelle, "");
    for (const auto& instanz : eintraege(wurzel)) {
      if (!weiter()) return;
      const auto ordner = ort.anlage == Anlage::instanzen ? spielordner(instanz) : instanz;
      lies(ordner, wurzel, ort.quelle, alsUtf8(instanz.filename()));
    }
  }

  std::vector<Gespeichert> ergebnis() && { return std::move(gefunden_); }

 private:
  // The game folder's servers.dat, when it is a regular file inside the root
  // (whatever links lead there) that no other place has given already.
  void lies(const fs::path& ordner, const fs::path& wurzel, const std::string& quelle,
            const std::string& instanz) {
    std::error_code fehler;
    const auto datei = fs::canonical(ordner / "servers.dat", fehler);
    if (fehler || !innerhalb(datei, wurzel)) return;
    // Fails for anything but a regular file (a folder, a FIFO, a device).
    const auto groesse = fs::file_size(datei, fehler);
    if (fehler || groesse > maxDateigroesse || !dateien_.insert(datei).second) return;
    ++gelesen_;
    const auto inhalt = plattform::LiesKleineDatei(datei, maxDateigroesse);
    if (!inhalt) return;
    for (auto& e : LiesServerDat(*inhalt)) {
      if (adressen_.insert(e.adresse).second)
        gefunden_.push_back({std::move(e.adresse), instanz, std::move(e.name), quelle});
    }
  }

  steady_clock::time_point frist_;
  std::size_t gelesen_ = 0;
  std::set<fs::path> dateien_;
  // Addresses compare exactly as typed: "Play.Example.net" and
  // "play.example.net " may well reach the same server, but which spelling
  // to offer is the player's, and both stay.
  std::set<std::string> adressen_;
  std::vector<Gespeichert> gefunden_;
};

}  // namespace

Heimat HeimatDesSpielers() {
  Heimat h;
#ifdef _WIN32
  h.windows = true;
  h.appData = plattform::KonfigOrdner().value_or(fs::path());
  h.benutzerprofil = ausUtf8(plattform::Umgebung("USERPROFILE"));
#else
  h.heim = ausUtf8(plattform::Umgebung("HOME"));
  h.daten = ausUtf8(plattform::Umgebung("XDG_DATA_HOME"));
  // A relative XDG folder is to be ignored, like an unset one.
  if (h.daten.is_relative()) h.daten = unter(h.heim, ".local/share");
#endif
  return h;
}

std::vector<Ort> Orte(const Heimat& h) {
  auto orte = h.windows ? orteWindows(h) : orteLinux(h);
  std::erase_if(orte, [](const Ort& o) { return o.wurzel.empty(); });
  return orte;
}

std::vector<Gespeichert> Sammle(const Heimat& h, steady_clock::time_point frist) {
  Sammler sammler(frist);
  try {
    for (const auto& ort : Orte(h)) sammler.durchsuche(ort);
  } catch (...) {
    // Out of memory: what was found so far.
  }
  return std::move(sammler).ergebnis();
}

}  // namespace lagomat::serverliste
