// The settings the user last used, kept in a small JSON file in the user's
// configuration folder: <config>/Lagomat/einstellungen.json.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "proxy/gestaltung.hpp"
#include "steuerung/json.hpp"

namespace lagomat {

struct Einstellungen {
  std::string Server;      // as the user typed it
  std::int64_t Port = 0;   // the local relay port
  std::int64_t Ping = 0;   // extra round-trip delay in ms
  Erweitert erweitert{};   // the options beyond the delay, all off by default
  bool operator==(const Einstellungen&) const = default;
};

// The options' members as JSON reads them: "ziel", "schwankung",
// "aussetzerAlle", "aussetzerDauer".
std::array<json::Feld, 4> jsonFelder(Erweitert& e);

// The record's members as JSON reads them: "server", "port", "ping", then the
// options' four. An earlier version knew only the first three.
std::array<json::Feld, 7> jsonFelder(Einstellungen& e);

// The record as one JSON object: "server", "port", "ping", then each option
// only while it differs from its default, in the order of jsonFelder. With
// every option at its default it holds exactly the three members.
json::Objekt AlsJson(const Einstellungen& e);

// The built-in settings, in force until a settings file is loaded.
Einstellungen StandardEinstellungen();

// The settings file's path, empty when the configuration folder cannot be named.
std::filesystem::path EinstellungsPfad();

// Takes what the file at `pfad` gives into `einst`, member by member; a missing,
// unreadable or damaged file changes nothing, and nothing is thrown. An option
// out of its range keeps the value it had, like a member of the wrong type.
void ladeEinstellungen(Einstellungen& einst, const std::filesystem::path& pfad) noexcept;

// The file's exact content: one compact JSON object (AlsJson), no line feed.
std::string Kodiere(const Einstellungen& einst);

// Writes `einst` to `pfad` (nothing when `pfad` is empty), creating the folder.
// Silent: a failure leaves the old file as it was, and nothing is thrown.
void speichere(const Einstellungen& einst, const std::filesystem::path& pfad) noexcept;

}  // namespace lagomat
