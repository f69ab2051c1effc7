// Any bytes as a request body and as a settings file: never a crash, and a
// document that a reference parser accepts is accepted.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "steuerung/json.hpp"

namespace {

void pruefe(bool bedingung) {
  if (!bedingung) std::abort();
}

// Whether the reference takes the whole text as one JSON value.
std::optional<boost::json::value> referenz(std::string_view text) {
  boost::json::parse_options opt;
  opt.allow_invalid_utf8 = true;
  opt.max_depth = 10000;
  boost::json::error_code ec;
  auto wert = boost::json::parse(text, ec, {}, opt);
  if (ec) return std::nullopt;
  return wert;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  std::string server = "alt";
  std::int64_t port = 1, ping = 2;
  bool ziel = false;
  std::array<lagomat::json::Feld, 4> felder{
      {{"server", &server}, {"port", &port}, {"ping", &ping}, {"ziel", &ziel}}};
  const auto meldung = lagomat::json::LiesAnfrage(text, felder);
  ping = 2;
  ziel = false;
  lagomat::json::LiesNachsichtig(text, felder);

  if (auto wert = referenz(text)) {
    // Accepted as JSON: at most refused for its shape, never for its syntax.
    pruefe(meldung != "ungültiges JSON" && meldung != "unvollständiger JSON-Wert" &&
           meldung != "kein JSON-Wert");
    pruefe(meldung.empty() || !wert->is_object() || meldung.find("falscher Typ") != std::string::npos);
    // A settings file whose only member of that name is an integer (a truth
    // value) sets it.
    if (wert->is_object()) {
      const auto& o = wert->as_object();
      int pingGleich = 0, zielGleich = 0;
      for (const auto& m : o) {
        std::string k(m.key());
        for (auto& z : k) z = static_cast<char>(std::tolower(static_cast<unsigned char>(z)));
        pingGleich += k == "ping";
        zielGleich += k == "ziel";
      }
      if (pingGleich == 1 && o.contains("ping") && o.at("ping").is_int64()) {
        pruefe(ping == o.at("ping").as_int64());
      }
      if (zielGleich == 1 && o.contains("ziel") && o.at("ziel").is_bool()) {
        pruefe(ziel == o.at("ziel").as_bool());
      }
    }
  }
  return 0;
}
