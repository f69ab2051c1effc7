// Stand-in browsers: shell scripts that note how the program started them.
// Each writes its record under another name and renames it, so a test never
// reads half a record.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hilfen/frist.hpp"

namespace testhilfe {

// The five arguments with which the program starts a browser as its app
// window: the page, the profile folder, the size, and no first-run questions.
inline std::vector<std::string> fensterArgumente(const std::string& url, const std::string& profil) {
  return {"--app=" + url, "--user-data-dir=" + profil, "--window-size=492,672", "--no-first-run",
          "--no-default-browser-check"};
}

// On Linux the same, then a profile of the app window's own name and the
// window class that the desktop entry's StartupWMClass names: the app id that
// Chromium on Wayland gives an app window of 127.0.0.1's "/" in that profile.
inline std::vector<std::string> linuxFensterArgumente(const std::string& url, const std::string& profil) {
  auto argumente = fensterArgumente(url, profil);
  argumente.push_back("--profile-directory=Lagomat");
  argumente.push_back("--class=chrome-127.0.0.1__-Lagomat");
  return argumente;
}

// A shell script at `pfad`: the shell lines `vorher`, then `befehl`, whose
// standard output is the record and ends up in "<pfad>.<endung>", then the
// lines `nachher`.
inline void aufzeichnendesSkript(const std::filesystem::path& pfad, const std::string& befehl,
                                 const std::string& endung, const std::string& vorher = "",
                                 const std::string& nachher = "") {
  std::ofstream(pfad) << "#!/bin/sh\n" << vorher << befehl << " > \"$0.neu\"\n"
                      << "/bin/mv -f \"$0.neu\" \"$0." << endung << "\"\n" << nachher;
  std::filesystem::permissions(pfad, std::filesystem::perms::owner_all);
}

// A stand-in browser that writes its arguments, one a line, to "<pfad>.args".
inline void argumentSkript(const std::filesystem::path& pfad) {
  aufzeichnendesSkript(pfad, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done", "args");
}

// The arguments that the stand-in browser `pfad` recorded (in "<pfad>.args"),
// once it has within `frist`.
inline std::optional<std::vector<std::string>> aufgezeichneteArgumente(const std::filesystem::path& pfad,
                                                                       std::chrono::milliseconds frist) {
  auto datei = pfad;
  datei += ".args";
  if (!warteBis([&] { return std::filesystem::exists(datei); }, frist)) return std::nullopt;
  std::vector<std::string> zeilen;
  std::ifstream f(datei);
  for (std::string z; std::getline(f, z);) zeilen.push_back(z);
  return zeilen;
}

}  // namespace testhilfe
