#include "proxy/proxy.hpp"

#include <cassert>
#include <cstdlib>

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
    : Ziel(std::move(ziel)),
      lns(std::move(listener)),
      eigene(adressenVon(lns)),
      waehlen(std::move(w)),
      namen(waehlen.suche) {
  Ping.store(ping);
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
