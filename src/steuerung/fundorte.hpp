// Where the game keeps the player's saved servers (servers.dat in a game
// folder), and gathering them from every such place: the official launcher's
// game folder and the instances of common third-party launchers. Read only,
// and bounded in files, bytes and time, since the control page waits for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "steuerung/serverliste.hpp"

namespace lagomat::serverliste {

// The folders the places are found from; an empty one is absent, and the
// places under it are left out.
struct Heimat {
  std::filesystem::path heim;            // POSIX: $HOME
  std::filesystem::path daten;           // POSIX: $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path appData;         // Windows: %APPDATA%
  std::filesystem::path benutzerprofil;  // Windows: %USERPROFILE%
  bool windows = false;                  // Windows' places, else those of Linux
};

// The player's folders from the environment, for the system this runs on.
Heimat HeimatDesSpielers();

// How the game folders lie under a place's root.
enum class Anlage {
  spielordner,  // the root is the game folder
  instanzen,    // a folder per instance, its game folder ".minecraft" inside, else "minecraft"
  profile,      // a folder per instance, which is its game folder
};

// One place: the launcher, the root (the game folder, or the folder of
// instances) and how its game folders lie.
struct Ort {
  std::string quelle;
  std::filesystem::path wurzel;
  Anlage anlage;
};

// The places looked at, in the order their files are read.
std::vector<Ort> Orte(const Heimat& h);

// Bounds of one gathering.
inline constexpr std::size_t maxDateien = 64;                   // files read in all
inline constexpr std::uintmax_t maxDateigroesse = 1024 * 1024;  // a larger file is skipped, not cut
inline constexpr std::size_t maxInstanzen = 256;                // entries of a folder of instances looked at

// Every saved server of every place, the same address once only (first one
// wins), in the files' order: the places' order, instances sorted by their
// folder's name. A root may be a link (a game folder moved to another disk);
// inside it, links are followed only as far as they stay inside. Only regular
// files are read; what cannot be read is passed over. Stops looking at new
// files once `frist` has passed. Never throws and never writes.
std::vector<Gespeichert> Sammle(const Heimat& h, std::chrono::steady_clock::time_point frist);

}  // namespace lagomat::serverliste
