// The built program as a user runs it: the Linux program, or the Windows
// program under Wine (see hilfen/wine.hpp), as a process whose first line
// names its control server; talk to that server through `steuerung()`.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hilfen/ordner.hpp"
#include "hilfen/prozess.hpp"
#include "hilfen/steuerclient.hpp"
#include "hilfen/wine.hpp"

namespace testhilfe {

// The control server's port from the "Oberflaeche:" line; throws when the line
// names none.
inline std::uint16_t oberflaechenPort(const std::string& zeile) {
  return static_cast<std::uint16_t>(std::stoi(zeile.substr(zeile.rfind(':') + 1)));
}

// The "Oberflaeche:" line of a control server on `port`, without its line feed.
inline std::string oberflaechenZeile(std::uint16_t port) {
  return "Oberflaeche: http://127.0.0.1:" + std::to_string(port) + "/";
}

namespace detail {
// What a run keeps apart from the process, made before it starts.
struct ProgrammOrt {
  TempOrdner ordner;
  std::shared_ptr<WinePrefix> wine;
};
}  // namespace detail

class Programm : private detail::ProgrammOrt, public Prozess {
 public:
  // Starts the program; its configuration and cache folders are a fresh
  // temporary folder unless `umgebung` names others. Under Wine it runs in
  // `wine`, a fresh prefix unless one is given (to share it across runs).
  explicit Programm(std::vector<std::string> argumente, std::vector<std::string> umgebung = {},
                    std::shared_ptr<WinePrefix> wine = nullptr)
      : ProgrammOrt{{}, unterWine() && !wine ? std::make_shared<WinePrefix>() : std::move(wine)},
        Prozess(befehl(std::move(argumente), std::move(umgebung))) {}

  // The control server's port, from the "Oberflaeche:" line.
  std::uint16_t steuerPort() {
    if (!steuerung_) {
      ersteZeile_ = zeile();
      steuerung_.emplace(oberflaechenPort(ersteZeile_));
    }
    return steuerung_->port();
  }

  // The "Oberflaeche:" line as read, without its line feed.
  const std::string& ersteZeile() {
    steuerPort();
    return ersteZeile_;
  }

  std::string adresse() { return steuerung().adresse(); }

  // A client of the control server, once the "Oberflaeche:" line named it.
  const Steuerclient& steuerung() {
    steuerPort();
    return *steuerung_;
  }

  // The Wine prefix the program runs in; none on Linux.
  const std::shared_ptr<WinePrefix>& wine() const { return ProgrammOrt::wine; }

  // The folder that holds this run's configuration and cache folders.
  const std::filesystem::path& ordner() const { return ProgrammOrt::ordner.pfad(); }

 private:
  // The program's command line; later entries of `umgebung` win, and under
  // Wine the prefix's variables win over all.
  Befehl befehl(std::vector<std::string> argumente, std::vector<std::string> umgebung) const {
    umgebung.insert(umgebung.begin(), {"XDG_CONFIG_HOME=" + ProgrammOrt::ordner.text() + "/konfig",
                                       "XDG_CACHE_HOME=" + ProgrammOrt::ordner.text() + "/cache"});
    if (unterWine())
      return wineStart(*ProgrammOrt::wine, umgebungsWert("LAGOMAT_WINE_EXE"), std::move(argumente),
                       std::move(umgebung));
    std::vector<std::string> aufruf{LAGOMAT_PROGRAMM};
    aufruf.insert(aufruf.end(), std::make_move_iterator(argumente.begin()),
                  std::make_move_iterator(argumente.end()));
    return {std::move(aufruf), std::move(umgebung)};
  }

  std::string ersteZeile_;
  std::optional<Steuerclient> steuerung_;
};

}  // namespace testhilfe
