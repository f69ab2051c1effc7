// The Windows program under Wine: when LAGOMAT_WINE_EXE names the cross-built
// .exe, the program tests start it as `wine <exe>` in a private Wine prefix.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "hilfen/ordner.hpp"

extern char** environ;

namespace testhilfe {

namespace fs = std::filesystem;

inline std::string umgebungsWert(const char* name) {
  const char* w = std::getenv(name);
  return w ? w : "";
}

// Whether the tests run the Windows program under Wine.
inline bool unterWine() { return !umgebungsWert("LAGOMAT_WINE_EXE").empty(); }

// The stand-in browser built beside the Windows program (tests/windows).
inline fs::path falscherBrowser() {
  return fs::path(umgebungsWert("LAGOMAT_WINE_EXE")).parent_path() / "tests" / "windows" / "falscher_browser.exe";
}

// Runs a program found on PATH to its end; its exit code, or -1.
inline int fuehreAus(std::vector<std::string> argumente, const std::vector<std::string>& zusatz) {
  std::vector<std::string> env(zusatz);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first entry of a name wins
  std::vector<char*> argv, envp;
  for (auto& a : argumente) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private Wine prefix, copied from the template at LAGOMAT_WINE_VORLAGE
// (made once per run with `wineboot -i`). Files are hard-linked, which
// is fast, except the registry files "*.reg": Wine rewrites a registry file in
// place, which through a shared link would change the template and every
// other prefix. At the end every program in the prefix and its wineserver are
// ended, so nothing is left running.
class WinePrefix {
 public:
  // The Windows user name in every prefix: the blank puts a space into the
  // user's folders ("AppData", "LocalAppData"), where real names have them too.
  static constexpr const char* benutzer = "Max Muster";

  WinePrefix() {
#ifdef LAGOMAT_WINE_VORLAGE
    const fs::path vorlage = LAGOMAT_WINE_VORLAGE;
#else
    const fs::path vorlage;
#endif
    if (vorlage.empty() || !fs::exists(vorlage / "system.reg"))
      throw std::runtime_error("no Wine template prefix at " + vorlage.string());
    fs::create_directory(pfad());
    for (auto it = fs::recursive_directory_iterator(vorlage); it != fs::recursive_directory_iterator(); ++it) {
      const auto ziel = pfad() / it->path().lexically_relative(vorlage);
      if (it->is_symlink()) {
        fs::copy_symlink(it->path(), ziel);
      } else if (it->is_directory()) {
        fs::create_directory(ziel);
      } else if (it->path().extension() == ".reg") {
        fs::copy_file(it->path(), ziel);
      } else if (it->path().filename() != "wineserver" || it.depth() > 0) {
        fs::create_hard_link(it->path(), ziel);
      }
    }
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

}  // namespace testhilfe
