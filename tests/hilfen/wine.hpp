// The Windows program under Wine: when LAGOMAT_WINE_EXE names the cross-built
// .exe, the program tests start it as `wine <exe>` in a private Wine prefix.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "hilfen/ordner.hpp"
#include "hilfen/prozess.hpp"

namespace testhilfe {

namespace fs = std::filesystem;

// Whether the tests run the Windows program under Wine.
inline bool unterWine() { return !umgebungsWert("LAGOMAT_WINE_EXE").empty(); }

// The stand-in browser built beside the Windows program (tests/windows).
inline fs::path falscherBrowser() {
  return fs::path(umgebungsWert("LAGOMAT_WINE_EXE")).parent_path() / "tests" / "windows" / "falscher_browser.exe";
}

// The planted DLLs (dnsapi.dll, mswsock.dll, winmm.dll) built beside the
// Windows program, and the control program that imports them the ordinary way.
inline fs::path falscheDlls() {
  return fs::path(umgebungsWert("LAGOMAT_WINE_EXE")).parent_path() / "tests" / "windows" / "falsche_dlls";
}
inline fs::path importiertDlls() {
  return fs::path(umgebungsWert("LAGOMAT_WINE_EXE")).parent_path() / "tests" / "windows" / "importiert_dlls.exe";
}

// A private Wine prefix, copied from the template that the variable
// LAGOMAT_WINE_VORLAGE names (made once per run with `wineboot -i`) by the copy script that the template's
// maker puts beside it (tests/windows/kopiere_prefix.sh, which the shell tests
// use too). At the end every program in the prefix and its wineserver are
// ended, so nothing is left running.
class WinePrefix {
 public:
  // The Windows user name in every prefix: the blank puts a space into the
  // user's folders ("AppData", "LocalAppData"), where real names have them too.
  static constexpr const char* benutzer = "Max Muster";

  WinePrefix() {
    const std::string vorlage = umgebungsWert("LAGOMAT_WINE_VORLAGE");
    if (vorlage.empty() || !fs::exists(fs::path(vorlage) / "system.reg"))
      throw std::runtime_error("no Wine template prefix at " + vorlage);
    if (fuehreAus({"sh", vorlage + "-kopiere.sh", vorlage, pfad().string()}) != 0)
      throw std::runtime_error("could not copy the Wine template prefix " + vorlage);
  }

  ~WinePrefix() {
    fuehreAus({"wineserver", "-k"}, umgebung());
    fuehreAus({"wineserver", "-w"}, umgebung());
  }

  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  fs::path pfad() const { return ordner_.pfad() / "prefix"; }

  // Variables for a Wine process in this prefix: headless and quiet.
  std::vector<std::string> umgebung() const {
    return {"WINEPREFIX=" + pfad().string(), "WINEDEBUG=-all", "DISPLAY=", "WAYLAND_DISPLAY=",
            std::string("USER=") + benutzer};
  }

  // Unix paths of the Windows folders that "AppData", "LocalAppData",
  // "ProgramFiles" and "ProgramFiles(x86)" name in this prefix.
  fs::path appData() const { return nutzer() / "AppData" / "Roaming"; }
  fs::path localAppData() const { return nutzer() / "AppData" / "Local"; }
  fs::path programme() const { return pfad() / "drive_c" / "Program Files"; }
  fs::path programmeX86() const { return pfad() / "drive_c" / "Program Files (x86)"; }

 private:
  fs::path nutzer() const { return pfad() / "drive_c" / "users" / benutzer; }

  TempOrdner ordner_;
};

// The start of the Windows program `exe` under Wine in `prefix`: `umgebung`
// plus the prefix's variables, which win.
inline Befehl wineStart(const WinePrefix& prefix, const std::string& exe, std::vector<std::string> argumente,
                        std::vector<std::string> umgebung = {}) {
  argumente.insert(argumente.begin(), {"wine", exe});
  auto w = prefix.umgebung();
  umgebung.insert(umgebung.end(), w.begin(), w.end());
  return {std::move(argumente), std::move(umgebung)};
}

}  // namespace testhilfe
