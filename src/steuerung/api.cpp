#include "steuerung/api.hpp"

#include <algorithm>
#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "grundlagen/netz.hpp"
#include "steuerung/json.hpp"
#include "steuerung/waechter.hpp"

namespace lagomat {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t maxPing = 10000;

Antwort seitenAntwort() {
  return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(seite)};
}

}  // namespace

Steuerung::Steuerung(asio::any_io_executor ex, Anschluesse anschluesse, Einstellungen e)
    : ex_(std::move(ex)),
      an_(std::move(anschluesse)),
      einst(std::move(e)),
      zuletzt(an_.start),
      angefragt(an_.start) {}

asio::awaitable<Antwort> Steuerung::Beantworte(Anfrage a) {
  if (!Erlaubt(a, an_.lauschAdresse)) co_return Verboten();
  if (a.pfad == "/status") co_return co_await status(a.angekommen);
  if (a.pfad == "/start") co_return co_await start(std::move(a.body), a.angekommen);
  if (a.pfad == "/ping") co_return co_await ping(std::move(a.body), a.angekommen);
  if (a.pfad == "/erweitert") co_return co_await erweitert(std::move(a.body), a.angekommen);
  if (a.pfad == "/aussetzer") co_return co_await aussetzer(a.angekommen);
  if (a.pfad == "/stopp") co_return co_await stopp(a.angekommen);
  if (a.pfad == "/ende") co_return ende();
  if (a.pfad == "/messung") co_return co_await messung();
  if (a.pfad == "/serverliste") co_return co_await serverliste();
  co_return seitenAntwort();
}

// Runs `arbeit`, which may block (a save, a start that looks a name up), on the
// thread kept for it, so that no serving thread waits meanwhile.
template <class Arbeit>
asio::awaitable<std::invoke_result_t<Arbeit>> Steuerung::abseits(Arbeit arbeit) {
  using Ergebnis = std::invoke_result_t<Arbeit>;
  co_return co_await asio::co_spawn(
      an_.langsam, [&]() -> asio::awaitable<Ergebnis> { co_return arbeit(); }, asio::use_awaitable);
}

asio::awaitable<Antwort> Steuerung::status(Uhr::time_point angekommen) {
  auto sperre = co_await mu.Nimm();
  co_return statusDokument(angekommen);
}

// The status document at this moment, for a request that arrived at
// `angekommen`; the control lock is held.
Antwort Steuerung::statusDokument(Uhr::time_point angekommen) {
  zuletzt = Uhr::now();
  angefragt = std::max(angefragt, angekommen);
  json::Objekt doc;
  doc.Feld("einst", AlsJson(einst)).Feld("laeuft", proxy != nullptr);
  if (proxy) doc.Feld("letzte", proxy->Letzte.Lade());
  doc.Feld("meldung", meldung);
  doc.Feld("verbindungen", proxy ? proxy->Verbindungen.load() : std::int64_t{0});
  if (proxy) doc.Feld("versuche", proxy->Versuche.load());
  return {200, {{"Content-Type", "application/json"}}, doc.Text() + "\n"};
}

namespace {

// The members in ascending byte order of their keys; those of the options
// only while one is on, so that without them the document stays as it was.
std::string messText(const Messbild& m) {
  const auto& e = m.erweitert;
  json::Objekt doc;
  if (e) doc.Feld("aussetzer", e->aussetzer);
  doc.Feld("laeuft", true);
  if (e) doc.Feld("schwankung", e->schwankung);
  if (m.server) doc.Feld("server", *m.server);
  else doc.Null("server");
  doc.Feld("stuecke", static_cast<std::int64_t>(m.stuecke));
  doc.Feld("verlauf", std::span<const std::optional<std::int64_t>>(m.verlauf));
  if (m.verspaetung) {
    json::Objekt v;
    v.Feld("max", m.verspaetung->max).Feld("p50", m.verspaetung->p50).Feld("p99", m.verspaetung->p99);
    doc.Feld("verspaetung", v);
  } else {
    doc.Null("verspaetung");
  }
  if (e && e->ziel) doc.Feld("ziel", *e->ziel);
  if (e) doc.Feld("zusatz", e->zusatz);
  return doc.Text();
}

}  // namespace

// What the relay measures, for the page's two lines and graph. It reads the
// running relay under the control lock but is no status answer: it leaves
// `zuletzt` alone and so keeps no program alive.
asio::awaitable<Antwort> Steuerung::messung() {
  auto sperre = co_await mu.Nimm();
  const std::string text = proxy ? messText(proxy->Messung(Uhr::now())) : json::Objekt().Feld("laeuft", false).Text();
  co_return Antwort{200, {{"Content-Type", "application/json"}}, text + "\n"};
}

namespace {

// The members of each entry in ascending byte order of their keys.
std::string listenText(const std::vector<serverliste::Gespeichert>& liste) {
  std::string text = "[";
  for (const auto& g : liste) {
    if (text.size() > 1) text += ',';
    text += json::Objekt()
                .Feld("adresse", g.adresse)
                .Feld("instanz", g.instanz)
                .Feld("name", g.name)
                .Feld("quelle", g.quelle)
                .Text();
  }
  return text + "]";
}

}  // namespace

// The servers the player saved in Minecraft, as suggestions for the server
// field. Read without the control lock, on the thread kept for it, and not
// waited for beyond `listenFrist` (an empty list then; the reading goes on to
// its own end, which it bounds itself, and its result is dropped). It is no
// status answer and keeps no program alive.
asio::awaitable<Antwort> Steuerung::serverliste() {
  using namespace asio::experimental::awaitable_operators;
  using Liste = std::vector<serverliste::Gespeichert>;
  Liste liste;
  if (an_.gespeicherte) {
    // Thread-safe, with room for the one list: the reader never waits for the route.
    auto kanal = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code, Liste)>>(ex_, 1);
    asio::post(an_.lesen, [kanal, holen = an_.gespeicherte] { kanal->try_send(boost::system::error_code{}, holen()); });
    asio::steady_timer frist(ex_, an_.listenFrist);
    auto erstes = co_await (kanal->async_receive(asio::use_awaitable) || frist.async_wait(asio::use_awaitable));
    if (erstes.index() == 0) liste = std::move(std::get<0>(erstes));
  }
  co_return Antwort{200, {{"Content-Type", "application/json"}}, listenText(liste) + "\n"};
}

// Saves the new settings and starts the relay with them; blocks.
StartErgebnis Steuerung::starteRelais(const Einstellungen& e) {
  an_.speichere(e);
  if (an_.starte) return an_.starte(e.Server, e.Port, e.Ping);
  return Starte(an_.relais, e.Server, e.Port, e.Ping);
}

// Saves `einst` on the thread kept for it; the control lock is held.
asio::awaitable<void> Steuerung::speichereAbseits() {
  co_await abseits([&] {
    an_.speichere(einst);
    return true;
  });
}

// A fresh record: the options absent from the body are off, like the three
// settings absent from it are zero.
asio::awaitable<Antwort> Steuerung::start(std::string body, Uhr::time_point angekommen) {
  Einstellungen neu;
  if (json::LiesAnfrage(body, jsonFelder(neu)).empty() && Gueltig(neu.erweitert)) {
    auto sperre = co_await mu.Nimm();
    if (!proxy) {
      einst = neu;
      auto [p, fehler] = co_await abseits([&] { return starteRelais(neu); });
      if (p) {
        proxy = std::move(p);
        proxy->Stelle(einst.erweitert);
        meldung = "Bereit – leitet an " + proxy->Ziel + " weiter";
      } else {
        meldung = "Fehler: " + fehler;
      }
    }
  }
  co_return co_await status(angekommen);
}

asio::awaitable<Antwort> Steuerung::ping(std::string body, Uhr::time_point angekommen) {
  std::int64_t wert = 0;
  std::array<json::Feld, 1> f{{{"Ping", &wert}}};
  if (json::LiesAnfrage(body, f).empty() && wert >= 0 && wert <= maxPing) {
    auto sperre = co_await mu.Nimm();
    einst.Ping = wert;
    // The running relay first: a save may wait for a while (a virus scanner
    // holding the file), and the slider acts at once. In Ziel mode the delay
    // is the target, from which the relay computes its addition anew.
    if (proxy) proxy->Ping.store(wert);
    if (proxy && einst.erweitert.ziel) proxy->Stelle(einst.erweitert);
    co_await speichereAbseits();
  }
  co_return co_await status(angekommen);
}

// Any subset of the options; the absent ones keep their value. Read under the
// lock, since the body is read onto the options in force.
asio::awaitable<Antwort> Steuerung::erweitert(std::string body, Uhr::time_point angekommen) {
  {
    auto sperre = co_await mu.Nimm();
    Erweitert neu = einst.erweitert;
    if (json::LiesAnfrage(body, jsonFelder(neu)).empty() && Gueltig(neu)) {
      einst.erweitert = neu;
      if (proxy) proxy->Stelle(neu);
      co_await speichereAbseits();
    }
  }
  co_return co_await status(angekommen);
}

// One freeze now, for the length the options give; nothing without a relay.
asio::awaitable<Antwort> Steuerung::aussetzer(Uhr::time_point angekommen) {
  {
    auto sperre = co_await mu.Nimm();
    if (proxy) proxy->AussetzerJetzt();
  }
  co_return co_await status(angekommen);
}

asio::awaitable<Antwort> Steuerung::stopp(Uhr::time_point angekommen) {
  {
    auto sperre = co_await mu.Nimm();
    if (proxy) {
      co_await proxy->Stopp();
      proxy.reset();
      meldung = "Aus";
    }
  }
  co_return co_await status(angekommen);
}

Antwort Steuerung::ende() {
  starteWache(Uhr::now(), false);
  return {204, {}, {}};
}

void Steuerung::starteWache(Uhr::time_point t, bool zweiter) {
  asio::co_spawn(ex_, wache(shared_from_this(), t, zweiter), asio::detached);
}

// The exit watchdog of an end request at `t`: ends the process unless a status
// answer has begun since (a reload of the page asks for one at once). If the
// only answers since went to requests that arrived before `t` (they waited
// for the lock, say behind a start), a page may have gone with them: one more
// watchdog, for the same `t`, looks once again a wait later, and that second
// look ends the process unless a request that arrived after `t` was answered.
// It holds the control object until it has run.
asio::awaitable<void> Steuerung::wache(std::shared_ptr<Steuerung>, Uhr::time_point t, bool zweiter) {
  asio::steady_timer frist(ex_, an_.endeFrist);
  co_await frist.async_wait(AlsTupel);
  auto sperre = co_await mu.Nimm();
  if (angefragt >= t) co_return;
  if (zuletzt >= t && !zweiter) {
    starteWache(t, true);
    co_return;
  }
  if (proxy) co_await proxy->Stopp();
  an_.beende(0);
}

}  // namespace lagomat
