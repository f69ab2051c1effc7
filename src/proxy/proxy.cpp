#include "proxy/proxy.hpp"

#include <chrono>
#include <future>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plattform/plattform.hpp"
#include "proxy/handshake.hpp"
#include "proxy/leitung.hpp"
#include "proxy/serversuche.hpp"

namespace lagomat {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr auto ein = asio::as_tuple(asio::use_awaitable);
constexpr auto waehlFrist = 10s;

// Runs a cleanup when the scope is left, on every way out.
template <class F>
struct Aufschub {
  F f;
  ~Aufschub() { f(); }
};
template <class F>
Aufschub(F) -> Aufschub<F>;

void schliesse(tcp::socket& s) {
  error_code egal;
  s.close(egal);
}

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

std::optional<tcp::acceptor> lausche(const asio::any_io_executor& ex, const tcp::endpoint& e) {
  tcp::acceptor a(ex);
  error_code ec;
  a.open(e.protocol(), ec);
  if (e.protocol() == tcp::v6() && !ec) a.set_option(asio::ip::v6_only(true), ec);
  if (plattform::adresseWiederverwenden && !ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(e, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::nullopt;
  return a;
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
bool fuehrtZurueck(const tcp::endpoint& e, const std::vector<tcp::acceptor>& lns) {
  for (const auto& ln : lns) {
    error_code ec;
    auto eigen = ln.local_endpoint(ec);
    if (!ec && eigen.port() == e.port() && eigen.address() == erreicht(e.address())) return true;
  }
  return false;
}

struct Waehlergebnis {
  error_code fehler;
  bool zurueck = false;  // the target is the relay itself
};

// Resolves and connects `server` to the target, refusing a target that leads back.
asio::awaitable<Waehlergebnis> verbinde(Proxy& p, tcp::socket& server, std::string host,
                                        std::string port) {
  tcp::resolver aufloeser(p.executor());
  auto [ec, treffer] = co_await aufloeser.async_resolve(host, port, ein);
  if (ec) co_return Waehlergebnis{ec};
  for (const auto& t : treffer) {
    if (fuehrtZurueck(t.endpoint(), p.lns)) co_return Waehlergebnis{{}, true};
  }
  auto [fehler, ende] = co_await asio::async_connect(server, treffer, ein);
  co_return Waehlergebnis{fehler};
}

// Dials the target within the dial time limit; gives the failure text for
// `Letzte`, or nothing when connected.
asio::awaitable<std::optional<std::string>> waehle(Proxy& p, tcp::socket& server,
                                                   const std::string& host, std::int64_t port) {
  asio::steady_timer frist(p.executor(), waehlFrist);
  auto ergebnis = co_await (verbinde(p, server, host, std::to_string(port)) ||
                            frist.async_wait(ein));
  Waehlergebnis w{asio::error::timed_out};
  if (ergebnis.index() == 0) w = std::get<0>(ergebnis);
  if (w.zurueck) co_return "Fehler: Server " + p.Ziel + " ist Lagomat selbst – dort den echten Server eintragen";
  if (w.fehler) co_return "Fehler: Server " + p.Ziel + " nicht erreichbar (" + w.fehler.message() + ")";
  co_return std::nullopt;
}

// Handles one accepted Minecraft connection to its end. Cleanups are declared
// as resources are acquired and run in reverse order on every way out. Both
// sockets are registered before the dial, so that Stopp also reaches a
// connection that is still dialling.
asio::awaitable<void> bearbeite(std::shared_ptr<Proxy> p, tcp::socket client, std::string host,
                                std::int64_t port) {
  ++p->Versuche;
  ++p->Verbindungen;
  Aufschub c1{[&] { --p->Verbindungen; }};
  Aufschub c2{[&] { schliesse(client); }};
  tcp::socket server(p->executor());
  Aufschub c3{[&] { schliesse(server); }};
  if (!p->merke(client, true)) co_return;  // accepted just before Stopp
  Aufschub c4{[&] { p->merke(client, false); }};
  if (!p->merke(server, true)) co_return;
  Aufschub c5{[&] { p->merke(server, false); }};
  ohneVerzoegerung(client);

  auto fehler = co_await waehle(*p, server, host, port);
  if (p->gestoppt()) co_return;  // stopped while dialling: the result is dropped
  if (fehler) {
    p->Letzte.speichere(*fehler);
    co_return;
  }
  ohneVerzoegerung(server);
  p->Letzte.speichere("Minecraft verbunden, Server antwortet");

  auto paket = co_await LiesErstesPaket(client);
  if (!paket.fehler.empty()) co_return;
  std::vector<stueck> erstes;
  erstes.push_back(stueck{Uhr::now(), erstesStueck(paket, host, port)});
  co_await (leite(p->Ping, client, server, std::move(erstes)) ||
            leite(p->Ping, server, client, {}));
}

asio::awaitable<void> nimmAn(std::shared_ptr<Proxy> p, tcp::acceptor& ln, std::string host,
                             std::int64_t port) {
  for (;;) {
    auto [ec, client] = co_await ln.async_accept(ein);
    if (ec) co_return;
    asio::co_spawn(p->executor(), bearbeite(p, std::move(client), host, port), asio::detached);
  }
}

}  // namespace

bool Proxy::gestoppt() {
  std::lock_guard sperre(mu);
  return gestoppt_;
}

bool Proxy::merke(tcp::socket& c, bool an) {
  std::lock_guard sperre(mu);
  if (!an) {
    offen.erase(&c);
    return true;
  }
  if (gestoppt_) {
    schliesse(c);
    return false;
  }
  offen.insert(&c);
  return true;
}

void Proxy::schliesseAlles() {
  for (auto& ln : lns) {
    error_code egal;
    ln.close(egal);
  }
  std::lock_guard sperre(mu);
  gestoppt_ = true;
  for (auto* c : offen) schliesse(*c);
}

void Proxy::Stopp() {
  // Sockets belong to the relay's thread: the closing runs there, and this
  // waits only for that, never for a connection to end.
  std::promise<void> fertig;
  asio::post(ex_, [self = shared_from_this(), &fertig] {
    self->schliesseAlles();
    fertig.set_value();
  });
  fertig.get_future().wait();
}

StartErgebnis Starte(asio::any_io_executor ex, std::string_view server, std::int64_t port,
                     std::int64_t ping) {
  auto ziel = FindeServer(trimme(server));
  const std::string belegt = "Port " + std::to_string(port) + " ist schon belegt";
  if (port < 0 || port > 65535) return {nullptr, belegt};
  auto lokalerPort = static_cast<std::uint16_t>(port);

  auto v4 = lausche(ex, {asio::ip::address_v4::loopback(), lokalerPort});
  if (!v4) return {nullptr, belegt};
  auto p = std::make_shared<Proxy>(ex);
  p->Ziel = zielText(ziel.host, ziel.port);
  p->lns.push_back(std::move(*v4));
  if (auto v6 = lausche(ex, {asio::ip::address_v6::loopback(), lokalerPort})) {
    p->lns.push_back(std::move(*v6));
  }
  p->Ping.store(ping);
  p->Letzte.speichere("");
  for (auto& ln : p->lns) asio::co_spawn(ex, nimmAn(p, ln, ziel.host, ziel.port), asio::detached);
  return {p, {}};
}

}  // namespace lagomat
