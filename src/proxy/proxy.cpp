#include "proxy/proxy.hpp"

#include <cassert>
#include <cstdlib>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "proxy/netz.hpp"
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
// and an IPv4-mapped IPv6 address is its IPv4 address.
asio::ip::address erreicht(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return erreicht(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()));
  if (a.is_unspecified()) return a.is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                           : asio::ip::address(asio::ip::address_v6::loopback());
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
