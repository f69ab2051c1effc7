#include "steuerung/api.hpp"

#include <array>
#include <thread>

#include "steuerung/json.hpp"
#include "steuerung/waechter.hpp"

namespace lagomat {

using namespace std::chrono_literals;

namespace {

constexpr auto endeFrist = 3s;
constexpr std::int64_t maxPing = 10000;

Antwort seitenAntwort() {
  return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(seite)};
}

}  // namespace

Steuerung::Steuerung(Anschluesse anschluesse, Einstellungen e)
    : an_(std::move(anschluesse)), einst(std::move(e)), zuletzt(an_.start) {}

Antwort Steuerung::Beantworte(const Anfrage& a) {
  if (!Erlaubt(a, an_.lauschAdresse)) return Verboten();
  if (a.pfad == "/status") return status();
  if (a.pfad == "/start") return start(a.body);
  if (a.pfad == "/ping") return ping(a.body);
  if (a.pfad == "/stopp") return stopp();
  if (a.pfad == "/ende") return ende();
  return seitenAntwort();
}

Antwort Steuerung::status() {
  std::lock_guard sperre(mu);
  zuletzt = Uhr::now();
  json::Objekt e;
  e.Feld("server", einst.Server).Feld("port", einst.Port).Feld("ping", einst.Ping);
  json::Objekt doc;
  doc.Feld("einst", e).Feld("laeuft", proxy != nullptr);
  if (proxy) doc.Feld("letzte", proxy->Letzte.Lade());
  doc.Feld("meldung", meldung);
  doc.Feld("verbindungen", proxy ? proxy->Verbindungen.load() : std::int64_t{0});
  if (proxy) doc.Feld("versuche", proxy->Versuche.load());
  return {200, {{"Content-Type", "application/json"}}, doc.Text() + "\n"};
}

Antwort Steuerung::start(std::string_view body) {
  Einstellungen neu;
  if (json::LiesAnfrage(body, jsonFelder(neu)).empty()) {
    std::lock_guard sperre(mu);
    if (!proxy) {
      einst = neu;
      an_.speichere(einst);
      auto [p, fehler] = Starte(an_.relais, neu.Server, neu.Port, neu.Ping);
      if (p) {
        proxy = std::move(p);
        meldung = "Bereit – leitet an " + proxy->Ziel + " weiter";
      } else {
        meldung = "Fehler: " + fehler;
      }
    }
  }
  return status();
}

Antwort Steuerung::ping(std::string_view body) {
  std::int64_t wert = 0;
  std::array<json::Feld, 1> f{{{"Ping", &wert}}};
  if (json::LiesAnfrage(body, f).empty() && wert >= 0 && wert <= maxPing) {
    std::lock_guard sperre(mu);
    einst.Ping = wert;
    an_.speichere(einst);
    if (proxy) proxy->Ping.store(wert);
  }
  return status();
}

Antwort Steuerung::stopp() {
  {
    std::lock_guard sperre(mu);
    if (proxy) {
      proxy->Stopp();
      proxy.reset();
      meldung = "Aus";
    }
  }
  return status();
}

Antwort Steuerung::ende() {
  std::thread([this, t = Uhr::now()] { wache(t); }).detach();
  return {204, {}, {}};
}

// The exit watchdog: ends the process unless a status answer has begun since
// the end request at `t` (a reload of the page asks for one at once).
void Steuerung::wache(Uhr::time_point t) {
  std::this_thread::sleep_for(endeFrist);
  std::lock_guard sperre(mu);
  if (zuletzt >= t) return;
  if (proxy) proxy->Stopp();
  an_.beende(0);
}

}  // namespace lagomat
