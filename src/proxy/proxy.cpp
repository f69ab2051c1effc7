#include "proxy/proxy.hpp"

#include <cassert>
#include <cstdlib>
#include <future>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include "proxy/handshake.hpp"
#include "proxy/leitung.hpp"
#include "proxy/netz.hpp"
#include "proxy/serversuche.hpp"

namespace lagomat {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

void ohneVerzoegerung(tcp::socket& s) {
  error_code egal;
  s.set_option(tcp::no_delay(true), egal);
}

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
// and an IPv4-mapped IPv6 address is its IPv4 address.
asio::ip::address erreicht(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return erreicht(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()));
  if (a.is_unspecified()) return a.is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                           : asio::ip::address(asio::ip::address_v6::loopback());
  return a;
}

// Whether dialling `e` would land on one of the relay's own listeners, so that
// every connection would dial the relay again, without end.
bool fuehrtZurueck(const tcp::endpoint& e, const std::vector<tcp::endpoint>& eigene) {
  for (const auto& eigen : eigene) {
    if (eigen.port() == e.port() && eigen.address() == erreicht(e.address())) return true;
  }
  return false;
}

struct Waehlergebnis {
  error_code fehler;
  bool zurueck = false;  // the target is the relay itself
};

// Looks up the target once and races connections to its addresses, refusing
// a target any of whose addresses leads back. A relay stopped during the
// lookup connects nowhere.
asio::awaitable<Waehlergebnis> verbinde(Proxy& p, Bereich& b, tcp::socket& server,
                                        const std::string& host, std::uint16_t port) {
  auto treffer = co_await p.namen.Finde(host, port);
  if (treffer.fehler) co_return Waehlergebnis{treffer.fehler};
  if (b.gestoppt) co_return Waehlergebnis{asio::error::operation_aborted};
  for (const auto& z : treffer.ziele) {
    if (fuehrtZurueck(z, p.eigene)) co_return Waehlergebnis{{}, true};
  }
  co_return Waehlergebnis{co_await VerbindeImWettlauf(server, OrdneFuerWettlauf(treffer.ziele))};
}

// Dials the target within the dial time limit, or until Stopp; gives the
// failure text for `Letzte`, or nothing when connected. A port that does not
// fit in 16 bits is a failed dial, never a port wrapped around.
asio::awaitable<std::optional<std::string>> waehle(Proxy& p, Bereich& b, tcp::socket& server,
                                                   const std::string& host, std::int64_t port) {
  Waehlergebnis w{asio::error::invalid_argument};
  if (port >= 0 && port <= 65535 && !b.gestoppt) {
    asio::steady_timer frist(b.ex, p.waehlen.frist);
    auto ergebnis = co_await (verbinde(p, b, server, host, static_cast<std::uint16_t>(port)) ||
                              frist.async_wait(AlsTupel) || b.halt.async_wait(AlsTupel));
    w = ergebnis.index() == 0 ? std::get<0>(ergebnis) : Waehlergebnis{asio::error::timed_out};
  }
  if (w.zurueck) co_return "Fehler: Server " + p.Ziel + " ist Lagomat selbst – dort den echten Server eintragen";
  if (w.fehler) co_return "Fehler: Server " + p.Ziel + " nicht erreichbar (" + w.fehler.message() + ")";
  co_return std::nullopt;
}

// Counts a running handler in `Verbindungen` for its whole life.
struct Laufend {
  std::atomic<std::int64_t>& n;
  explicit Laufend(std::atomic<std::int64_t>& zaehler) : n(zaehler) { ++n; }
  ~Laufend() { --n; }
};

// Handles one accepted Minecraft connection to its end. Locals are destroyed
// in reverse order on every way out: the registrations first, then the sockets
// (which closes them, the client last), then the count. Both sockets are
// registered before the dial, so that Stopp also reaches a connection that is
// still dialling.
asio::awaitable<void> bearbeite(std::shared_ptr<Proxy> p, tcp::socket angenommen, std::string host,
                                std::int64_t port) {
  ++p->Versuche;
  Laufend laufend(p->Verbindungen);
  tcp::socket client(std::move(angenommen));  // closed before the count drops
  Bereich& b = p->BereichVon(client.get_executor());
  tcp::socket server(b.ex);
  Anmeldung clientAngemeldet(*p, client);
  Anmeldung serverAngemeldet(*p, server);
  if (b.gestoppt) co_return;  // accepted just before Stopp
  ohneVerzoegerung(client);

  auto fehler = co_await waehle(*p, b, server, host, port);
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
  co_await (leite(p->Ping, client, server, std::move(erstes)) ||
            leite(p->Ping, server, client, {}));
}

}  // namespace

Anmeldung::Anmeldung(Proxy& p, tcp::socket& s) : b_(p.BereichVon(s.get_executor())), s_(s) {
  if (b_.gestoppt) schliesse(s_);
  else b_.offen.insert(&s_);
}

Anmeldung::~Anmeldung() { b_.offen.erase(&s_); }

void Bereich::schliesseAlles() {
  gestoppt = true;
  for (auto* c : offen) schliesse(*c);
  halt.cancel();
}

Proxy::Proxy(const std::vector<asio::any_io_executor>& kontexte, Waehlen w)
    : waehlen(std::move(w)), namen(waehlen.suche) {
  for (const auto& ex : kontexte) bereiche_.push_back(std::make_unique<Bereich>(ex));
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

void Proxy::Stopp() {
  // Sockets belong to their relay thread: the closing runs there, the
  // listeners' on the first, and this waits only for that, never for a
  // connection to end.
  std::vector<std::promise<void>> fertig(bereiche_.size());
  std::vector<std::future<void>> erledigt;
  for (auto& f : fertig) erledigt.push_back(f.get_future());
  for (std::size_t i = 0; i < bereiche_.size(); ++i) {
    asio::post(bereiche_[i]->ex, [self = shared_from_this(), i, &fertig] {
      if (i == 0) {
        for (auto& ln : self->lns) schliesse(ln);
      }
      self->bereiche_[i]->schliesseAlles();
      fertig[i].set_value();
    });
  }
  for (auto& f : erledigt) f.wait();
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
  auto p = std::make_shared<Proxy>(kontexte, std::move(waehlen));
  p->Ziel = zielText(ziel.host, ziel.port);
  p->lns.push_back(std::move(std::get<tcp::acceptor>(v4)));
  auto v6 = Lausche(ex, {asio::ip::address_v6::loopback(), lokalerPort});
  if (auto* ln = std::get_if<tcp::acceptor>(&v6)) p->lns.push_back(std::move(*ln));
  for (auto& ln : p->lns) p->eigene.push_back(ln.local_endpoint());
  p->Ping.store(ping);
  p->Letzte.speichere("");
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
