// One accepted Minecraft connection, handled to its end: dial the server,
// read and rewrite the first frame, relay both directions.
//
// The handler is written once for any stream that behaves as the relay's TCP
// socket does (no-delay, reads, writes, waits for readability, closes); the
// program compiles it for `tcp::socket` alone, in proxy.cpp. A test may hand
// in a stream of its own to make a dial, read or write fail where it chooses;
// such a stream brings its own `VerbindeImWettlauf`, found by argument type.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "proxy/handshake.hpp"
#include "proxy/leitung.hpp"
#include "grundlagen/netz.hpp"
#include "proxy/proxy.hpp"

namespace lagomat {

// Whether dialling `e` would land on one of the relay's own listeners, so that
// every connection would dial the relay again, without end.
bool fuehrtZurueck(const boost::asio::ip::tcp::endpoint& e,
                   const std::vector<boost::asio::ip::tcp::endpoint>& eigene);

namespace verbindung {

namespace asio = boost::asio;

template <typename Strom>
void ohneVerzoegerung(Strom& s) {
  boost::system::error_code egal;
  s.set_option(asio::ip::tcp::no_delay(true), egal);
}

struct Waehlergebnis {
  boost::system::error_code fehler;
  bool zurueck = false;  // the target is the relay itself
  Uhr::duration gebraucht{};  // how long the winning attempt took to connect
};

// Looks up the target once and races connections to its addresses, refusing
// a target any of whose addresses leads back. A relay stopped during the
// lookup connects nowhere.
template <typename Strom>
asio::awaitable<Waehlergebnis> verbinde(Proxy& p, Bereich& b, Strom& server, const std::string& host,
                                        std::uint16_t port) {
  auto treffer = co_await p.namen.Finde(host, port);
  if (treffer.fehler) co_return Waehlergebnis{treffer.fehler};
  if (b.gestoppt) co_return Waehlergebnis{asio::error::operation_aborted};
  for (const auto& z : treffer.ziele) {
    if (fuehrtZurueck(z, p.eigene)) co_return Waehlergebnis{{}, true};
  }
  Uhr::duration gebraucht{};
  auto fehler = co_await VerbindeImWettlauf(server, OrdneFuerWettlauf(treffer.ziele), Versuchsabstand, &gebraucht);
  co_return Waehlergebnis{fehler, false, gebraucht};
}

// Dials the target within the dial time limit, or until Stopp; gives the
// failure text for `Letzte`, or nothing when connected. A port that does not
// fit in 16 bits is a failed dial, never a port wrapped around. A connection
// made gives the time its attempt took to its own round trip `schaetzung`,
// where it stands in until the kernel's figures are sampled (or for good
// where the system gives none); the relay's round trip is the sampling's.
template <typename Strom>
asio::awaitable<std::optional<std::string>> waehle(Proxy& p, Bereich& b, Strom& server,
                                                   const std::string& host, std::int64_t port,
                                                   Rundlaufschaetzung& schaetzung) {
  using namespace asio::experimental::awaitable_operators;
  Waehlergebnis w{asio::error::invalid_argument};
  if (port >= 0 && port <= 65535 && !b.gestoppt) {
    asio::steady_timer frist(b.ex, p.waehlen.frist);
    auto ergebnis = co_await (verbinde(p, b, server, host, static_cast<std::uint16_t>(port)) ||
                              frist.async_wait(AlsTupel) || b.halt.async_wait(AlsTupel));
    w = ergebnis.index() == 0 ? std::get<0>(ergebnis) : Waehlergebnis{asio::error::timed_out};
  }
  if (w.zurueck) co_return "Fehler: Server " + p.Ziel + " ist Lagomat selbst – dort den echten Server eintragen";
  if (w.fehler) co_return "Fehler: Server " + p.Ziel + " nicht erreichbar (" + w.fehler.message() + ")";
  schaetzung.Waehlzeit(std::chrono::duration_cast<std::chrono::microseconds>(w.gebraucht).count());
  co_return std::nullopt;
}

// Counts a running handler in `Verbindungen` for its whole life.
struct Laufend {
  std::atomic<std::int64_t>& n;
  explicit Laufend(std::atomic<std::int64_t>& zaehler) : n(zaehler) { ++n; }
  ~Laufend() { --n; }
};

}  // namespace verbindung

// Handles one accepted Minecraft connection to its end. Locals are destroyed
// in reverse order on every way out: the registrations first, then the sockets
// (which closes them, the client last), then the count. Both sockets are
// registered before the dial, so that Stopp also reaches a connection that is
// still dialling.
template <typename Strom>
boost::asio::awaitable<void> bearbeite(std::shared_ptr<Proxy> p, Strom angenommen, std::string host,
                                       std::int64_t port) {
  using namespace boost::asio::experimental::awaitable_operators;
  using verbindung::ohneVerzoegerung;
  ++p->Versuche;
  verbindung::Laufend laufend(p->Verbindungen);
  Strom client(std::move(angenommen));  // closed before the count drops
  Bereich& b = p->BereichVon(client.get_executor());
  Strom server(b.ex);
  Anmeldung clientAngemeldet(*p, client);
  Anmeldung serverAngemeldet(*p, server, true);
  if (b.gestoppt) co_return;  // accepted just before Stopp
  ohneVerzoegerung(client);

  auto fehler = co_await verbindung::waehle(*p, b, server, host, port, serverAngemeldet.schaetzung());
  if (b.gestoppt) co_return;  // stopped while dialling: the result is dropped
  if (fehler) {
    p->Letzte.speichere(*fehler);
    co_return;
  }
  ohneVerzoegerung(server);
  p->Letzte.speichere("Minecraft verbunden, Server antwortet");

  auto paket = co_await LiesErstesPaket(client);
  if (!paket.fehler.empty()) co_return;
  std::vector<stueck> erstes;
  erstes.push_back(stueck{Uhr::now(), ErstesStueck(paket, host, port)});
  co_await (leite(p->Ping, client, server, std::move(erstes), SchlangenPlatz, Kopiere, {&b.zeitbuch, &p->gestaltung, 0}) ||
            leite(p->Ping, server, client, {}, SchlangenPlatz, Kopiere, {&b.zeitbuch, &p->gestaltung, 1}));
}

// The relay's own use is compiled once, in proxy.cpp.
extern template boost::asio::awaitable<void> bearbeite(std::shared_ptr<Proxy> p,
                                                       boost::asio::ip::tcp::socket angenommen,
                                                       std::string host, std::int64_t port);

}  // namespace lagomat
