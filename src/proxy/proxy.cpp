#include "proxy/proxy.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "grundlagen/netz.hpp"
#include "proxy/serversuche.hpp"
#include "proxy/verbindung.hpp"

namespace lagomat {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string_view trimme(std::string_view s) {
  constexpr std::string_view leer = " \t\n\v\f\r";
  auto anfang = s.find_first_not_of(leer);
  if (anfang == std::string_view::npos) return {};
  return s.substr(anfang, s.find_last_not_of(leer) - anfang + 1);
}

std::string zielText(const std::string& host, std::int64_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// The address a dial really reaches: an unspecified address means this machine,
// an IPv4-mapped IPv6 address is its IPv4 address, and a zone ("%lo", "%1")
// changes nothing about where the loopback or this machine is.
asio::ip::address erreicht(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return erreicht(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()));
  if (a.is_unspecified()) return a.is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                           : asio::ip::address(asio::ip::address_v6::loopback());
  if (a.is_v6() && a.is_loopback()) return asio::ip::address_v6::loopback();
  return a;
}

}  // namespace

bool fuehrtZurueck(const tcp::endpoint& e, const std::vector<tcp::endpoint>& eigene) {
  for (const auto& eigen : eigene) {
    if (eigen.port() == e.port() && eigen.address() == erreicht(e.address())) return true;
  }
  return false;
}

template asio::awaitable<void> bearbeite(std::shared_ptr<Proxy> p, tcp::socket angenommen,
                                         std::string host, std::int64_t port);

void Bereich::schliesseAlles() {
  gestoppt = true;
  for (auto* c : offen) c->schliesseJetzt();
  halt.cancel();
  takt.cancel();
}

namespace {

std::vector<tcp::endpoint> adressenVon(const std::vector<tcp::acceptor>& lns) {
  std::vector<tcp::endpoint> adressen;
  for (const auto& ln : lns) adressen.push_back(ln.local_endpoint());
  return adressen;
}

}  // namespace

Proxy::Proxy(const std::vector<asio::any_io_executor>& kontexte, Waehlen w, std::string ziel,
             std::vector<tcp::acceptor> listener, std::int64_t ping)
    : beginn(messung::Uhr::now()),
      Ziel(std::move(ziel)),
      lns(std::move(listener)),
      eigene(adressenVon(lns)),
      waehlen(std::move(w)),
      namen(waehlen.suche),
      gestaltung(std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32)),
      zufall_(gestaltung.saat ^ 0x5deece66dULL) {
  Ping.store(ping);
  for (const auto& ex : kontexte) bereiche_.push_back(std::make_unique<Bereich>(ex, beginn));
}

Bereich& Proxy::BereichVon(const asio::any_io_executor& ex) {
  for (auto& b : bereiche_) {
    if (b->ex == ex) return *b;
  }
  // Every socket of a relay is made on one of its executors, so another one is a
  // fault in the caller; handing it some other share would race on that share.
  assert(false && "executor of another relay");
  std::abort();
}

const asio::any_io_executor& Proxy::kontext(std::size_t i) const {
  return bereiche_[i % bereiche_.size()]->ex;
}

namespace {

// Runs `arbeit` on `ex` and goes on, on the caller's own executor, once it has
// run. What is awaited is made first: g++ 12 may destroy a temporary that
// spans a co_await twice, and these hold the relay.
template <class Arbeit>
asio::awaitable<void> auf(const asio::any_io_executor& ex, Arbeit arbeit) {
  auto lauf = asio::co_spawn(
      ex, [arbeit = std::move(arbeit)]() mutable -> asio::awaitable<void> {
        arbeit();
        co_return;
      },
      asio::use_awaitable);
  co_await std::move(lauf);
}

}  // namespace

asio::awaitable<void> Proxy::Stopp() {
  // Sockets belong to their relay thread: the closing runs there, the
  // listeners' on the first, and this waits only for that, never for a
  // connection to end. The relay lives until the last thread is done.
  auto self = shared_from_this();
  auto lauscher = auf(bereiche_.front()->ex, [self] {
    for (auto& ln : self->lns) schliesse(ln);
  });
  co_await std::move(lauscher);
  for (auto& b : bereiche_) {
    auto offene = auf(b->ex, [self, bereich = b.get()] { bereich->schliesseAlles(); });
    co_await std::move(offene);
  }
}

void Proxy::MissJedeSekunde() {
  for (std::size_t i = 0; i < bereiche_.size(); ++i)
    asio::co_spawn(bereiche_[i]->ex, takt(shared_from_this(), *bereiche_[i], i == 0), asio::detached);
}

// At the turn of every relay second: the round trip of this thread's server
// connections; on the first thread (`bild`) also the second's entry of the
// graph. Ends with Stopp.
asio::awaitable<void> Proxy::takt(std::shared_ptr<Proxy>, Bereich& b, bool bild) {
  for (;;) {
    const auto naechste = messung::SekundeVon(beginn, messung::Uhr::now()) + 1;
    b.takt.expires_at(beginn + std::chrono::seconds(naechste));
    auto [abbruch] = co_await b.takt.async_wait(AlsTupel);
    if (abbruch || b.gestoppt) co_return;
    missRundlauf(b);
    if (bild) {
      gestalteJedeSekunde(messung::Uhr::now());
      haltSekundeFest(messung::Uhr::now());
    }
  }
}

void Proxy::Stelle(const Erweitert& e) {
  auto& g = gestaltung;
  g.schwankung.store(e.schwankung);
  g.aussetzerDauer.store(e.aussetzerDauer);
  g.aussetzerAlle.store(e.aussetzerAlle);
  if (e.ziel) {
    // A target set or changed is taken at once, from what is known of the server.
    const auto r = Rundlauf.load();
    g.zusatz.store(gestaltung::ZielZusatz(Ping.load(), r >= 0 ? std::optional(r) : std::nullopt, std::nullopt));
  }
  g.ziel.store(e.ziel);
  g.an.store(e.ziel || e.schwankung > 0 || e.aussetzerAlle > 0 ||
             g.haltBis.load() > messung::Uhr::now().time_since_epoch().count());
}

void Proxy::AussetzerJetzt() {
  const auto jetzt = messung::Uhr::now().time_since_epoch().count();
  gestaltung.haltBis.store(jetzt + gestaltung.aussetzerDauer.load() * 1'000'000);
  gestaltung.an.store(true);
}

// Once a second on the first relay thread: the addition in Ziel mode moves
// towards the target by the server's newest round trip, and a freeze begins
// with a chance of one in `aussetzerAlle`, so that one comes on average every
// so many seconds.
void Proxy::gestalteJedeSekunde(messung::Uhr::time_point jetzt) {
  auto& g = gestaltung;
  const auto r = Rundlauf.load();
  if (g.ziel.load()) {
    const bool bekannt = r >= 0;
    const std::optional<std::int64_t> bisher = bekannt == zielMitServer_ ? std::optional(g.zusatz.load()) : std::nullopt;
    g.zusatz.store(gestaltung::ZielZusatz(Ping.load(), bekannt ? std::optional(r) : std::nullopt, bisher));
    zielMitServer_ = bekannt;
  }
  const auto alle = g.aussetzerAlle.load();
  const auto ns = jetzt.time_since_epoch().count();
  if (gestaltung::AussetzerBeginnt(zufall_, alle) && g.haltBis.load() <= ns)
    g.haltBis.store(ns + g.aussetzerDauer.load() * 1'000'000);
  if (!g.ziel.load() && g.schwankung.load() == 0 && alle == 0 && g.haltBis.load() <= ns) g.an.store(false);
}

// Samples this thread's server connections and publishes the figure of the
// longest-lived one when no other thread has an older one. The threads read
// each other's `rundlaufSeit` of the second before at worst, so the choice
// settles within a second of a change.
void Proxy::missRundlauf(Bereich& b) {
  std::optional<Rundlaufstand> eigener;
  for (auto* c : b.offen) eigener = Aelterer(eigener, c->miss());
  b.rundlaufSeit.store(eigener ? eigener->seit : INT64_MAX, std::memory_order_relaxed);
  if (!eigener) return;
  for (const auto& andere : bereiche_) {
    if (andere->rundlaufSeit.load(std::memory_order_relaxed) < eigener->seit) return;
  }
  Rundlauf.store(eigener->us);
}

void Proxy::haltSekundeFest(messung::Uhr::time_point jetzt) {
  const auto s = messung::SekundeVon(beginn, jetzt);
  verlauf_[static_cast<std::size_t>(s) % messung::Sekunden].Schreibe(
      s, {Rundlauf.load(), Ping.load(), Verbindungen.load() > 0, zusatzJetzt(jetzt)});
}

// The round trip the options add at `jetzt`, in µs, the wandering of both
// directions included; -1 while none is on.
std::int64_t Proxy::zusatzJetzt(messung::Uhr::time_point jetzt) const {
  const auto& g = gestaltung;
  if (!g.an.load()) return -1;
  const auto t = jetzt.time_since_epoch().count();
  const auto j = g.schwankung.load();
  return g.Grundzusatz(Ping.load()) + (gestaltung::EinwegSchwankung(g.saat, 0, j, t) + gestaltung::EinwegSchwankung(g.saat, 1, j, t)) / 1000;
}

namespace {

// The game's ping of one second in µs: the round trip, the delay (a negative
// one acts as none) or what the options added then, and twice the median
// lateness.
std::int64_t spielPing(const messung::Sekundenbild::Inhalt& e, std::int64_t median) {
  constexpr std::int64_t hoechstens = 1'000'000'000'000;  // ms: far beyond any delay that waits
  const auto zusatz = e.zusatz >= 0 ? e.zusatz : std::clamp<std::int64_t>(e.ping, 0, hoechstens) * 1000;
  return e.rundlauf + zusatz + 2 * median;
}

}  // namespace

Messbild Proxy::Messung(messung::Uhr::time_point jetzt) const {
  Messbild bild;
  if (const auto r = Rundlauf.load(); r >= 0) bild.server = r;
  const auto zuletzt = messung::SekundeVon(beginn, jetzt);
  messung::Verteilung minute;
  for (std::size_t k = 0; k < messung::Sekunden; ++k) {
    const auto s = zuletzt - static_cast<std::int64_t>(messung::Sekunden - 1 - k);
    if (s < 0) continue;
    messung::Verteilung sekunde;
    for (const auto& b : bereiche_) b->zeitbuch.verspaetungen.AddiereZu(sekunde, s);
    minute.Nimm(sekunde);
    const auto e = verlauf_[static_cast<std::size_t>(s) % messung::Sekunden].Lies(s);
    if (e && e->offen && e->rundlauf >= 0) bild.verlauf[k] = spielPing(*e, sekunde.Perzentil(50));
  }
  bild.stuecke = minute.gesamt;
  if (minute.gesamt > 0) bild.verspaetung = Messbild::Lage{minute.hoechste, minute.Perzentil(50), minute.Perzentil(99)};
  bild.erweitert = erweitertBild(jetzt);
  return bild;
}

std::optional<Messbild::Erweitert> Proxy::erweitertBild(messung::Uhr::time_point jetzt) const {
  const auto& g = gestaltung;
  const bool haelt = g.haltBis.load() > jetzt.time_since_epoch().count();
  const bool ziel = g.ziel.load();
  const auto j = g.schwankung.load();
  if (!ziel && j == 0 && g.aussetzerAlle.load() == 0 && !haelt) return std::nullopt;
  Messbild::Erweitert e;
  e.aussetzer = haelt;
  e.schwankung = j * 1000;
  if (ziel) e.ziel = std::clamp<std::int64_t>(Ping.load(), 0, 10'000) * 1000;
  e.zusatz = g.Grundzusatz(Ping.load());
  return e;
}

StartErgebnis Starte(const std::vector<asio::any_io_executor>& kontexte, std::string_view server,
                     std::int64_t port, std::int64_t ping, Waehlen waehlen) {
  const auto& ex = kontexte.front();
  auto ziel = FindeServer(trimme(server));
  const std::string belegt = "Port " + std::to_string(port) + " ist schon belegt";
  if (port < 0 || port > 65535) return {nullptr, belegt};
  auto lokalerPort = static_cast<std::uint16_t>(port);

  auto v4 = Lausche(ex, {asio::ip::address_v4::loopback(), lokalerPort});
  if (!std::holds_alternative<tcp::acceptor>(v4)) return {nullptr, belegt};
  std::vector<tcp::acceptor> lns;
  lns.push_back(std::move(std::get<tcp::acceptor>(v4)));
  auto v6 = Lausche(ex, {asio::ip::address_v6::loopback(), lokalerPort});
  if (auto* ln = std::get_if<tcp::acceptor>(&v6)) lns.push_back(std::move(*ln));
  auto p = std::make_shared<Proxy>(kontexte, std::move(waehlen), zielText(ziel.host, ziel.port),
                                   std::move(lns), ping);
  p->MissJedeSekunde();
  for (auto& ln : p->lns) {
    // Each listener accepts into a socket of the relay threads in turn, and
    // the connection is handled on that thread for its whole life.
    auto reihum = [p, n = std::size_t{0}]() mutable { return p->kontext(n++); };
    auto neu = [p, host = ziel.host, zport = ziel.port](tcp::socket client) {
      auto ex = client.get_executor();
      asio::co_spawn(ex, bearbeite(p, std::move(client), host, zport), asio::detached);
    };
    asio::co_spawn(ex, NimmAlleAn(ln, reihum, neu), asio::detached);
  }
  return {p, {}};
}

}  // namespace lagomat
