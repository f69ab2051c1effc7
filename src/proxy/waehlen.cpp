#include "proxy/waehlen.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "proxy/netz.hpp"

namespace lagomat {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using Kanal = asio::experimental::channel<void(error_code, Treffer)>;
using Name = std::pair<std::string, std::uint16_t>;

// Whether a context still takes answers: false once it has begun to shut down.
struct Lebenszeichen {
  std::mutex mu;
  bool lebt = true;
};

// A service of every context that awaits lookups. It shuts down before the
// context's scheduler does, and from then on no lookup thread posts into it.
class Kontextwache : public asio::execution_context::service {
 public:
  using key_type = Kontextwache;
  static asio::execution_context::id id;

  explicit Kontextwache(asio::execution_context& k) : service(k) {}

  const std::shared_ptr<Lebenszeichen> zeichen = std::make_shared<Lebenszeichen>();

 private:
  void shutdown() override {
    std::lock_guard sperre(zeichen->mu);
    zeichen->lebt = false;
  }
};

asio::execution_context::id Kontextwache::id;

// One waiting connection; it lives in its awaiting frame.
struct Wartender {
  asio::any_io_executor ex;
  std::shared_ptr<Lebenszeichen> kontext;
  std::weak_ptr<Kanal> antwort;  // owned by the frame alone
};

// Posts the answer to a waiter whose context still lives. The posted handler
// holds only a weak reference: a waiter gone by then gets nothing.
void stelleZu(const Wartender& w, const Treffer& t) {
  std::lock_guard sperre(w.kontext->mu);
  if (!w.kontext->lebt) return;
  asio::post(w.ex, [antwort = w.antwort, t] {
    if (auto k = antwort.lock()) k->try_send(error_code{}, t);
  });
}

}  // namespace

struct Namensdienst::Stand {
  explicit Stand(Namenssuche s) : suche(std::move(s)) {}

  const Namenssuche suche;
  std::mutex mu;
  std::map<Name, std::vector<Wartender*>> laufend;  // names under lookup, and who waits
};

namespace {

// The lookup thread of one name: it ends the name's entry, so the next
// connection looks it up afresh, and answers those waiting at that moment.
void sucheFuer(const std::shared_ptr<Namensdienst::Stand>& stand, const Name& name) {
  auto t = stand->suche(name.first, std::to_string(name.second));
  std::lock_guard sperre(stand->mu);
  auto eintrag = stand->laufend.extract(name);
  for (const auto* w : eintrag.mapped()) stelleZu(*w, t);
}

// A waiter's place with its name's lookup, from its arrival until it leaves by
// any way; the first waiter for a name starts the lookup.
class Warteplatz {
 public:
  Warteplatz(const std::shared_ptr<Namensdienst::Stand>& stand, const asio::any_io_executor& ex,
             const std::shared_ptr<Kanal>& antwort, Name name)
      : stand_(stand),
        name_(std::move(name)),
        ich_{ex, asio::use_service<Kontextwache>(asio::query(ex, asio::execution::context)).zeichen,
             antwort} {
    std::lock_guard sperre(stand->mu);
    auto [eintrag, neu] = stand->laufend.try_emplace(name_);
    eintrag->second.push_back(&ich_);
    if (!neu) return;
    try {
      std::thread(sucheFuer, stand, name_).detach();
    } catch (...) {
      // No thread to be had: leave no entry that later waiters would join.
      stand->laufend.erase(eintrag);
      throw;
    }
  }

  ~Warteplatz() {
    auto stand = stand_.lock();
    if (!stand) return;  // no lookup runs any more
    std::lock_guard sperre(stand->mu);
    auto eintrag = stand->laufend.find(name_);
    if (eintrag == stand->laufend.end()) return;  // answered already
    auto& wartende = eintrag->second;
    wartende.erase(std::remove(wartende.begin(), wartende.end(), &ich_), wartende.end());
  }

  Warteplatz(const Warteplatz&) = delete;
  Warteplatz& operator=(const Warteplatz&) = delete;

 private:
  // Held by the relay and the running lookups, not by those who wait.
  std::weak_ptr<Namensdienst::Stand> stand_;
  Name name_;
  Wartender ich_;
};

}  // namespace

Treffer sucheImSystem(const std::string& host, const std::string& port) {
  asio::io_context k;
  tcp::resolver aufloeser(k);
  Treffer t;
  for (const auto& e : aufloeser.resolve(host, port, t.fehler)) t.ziele.push_back(e.endpoint());
  return t;
}

Namensdienst::Namensdienst(Namenssuche suche) : stand_(std::make_shared<Stand>(std::move(suche))) {}

asio::awaitable<Treffer> Namensdienst::Finde(std::string host, std::uint16_t port) const {
  error_code ec;
  auto adresse = asio::ip::make_address(host, ec);
  if (!ec) co_return Treffer{{}, {tcp::endpoint(adresse, port)}};

  auto ex = co_await asio::this_coro::executor;
  auto antwort = std::make_shared<Kanal>(ex, 1);  // room for the one answer
  Warteplatz platz(stand_, ex, antwort, {std::move(host), port});
  auto [abbruch, t] = co_await antwort->async_receive(AlsTupel);
  if (abbruch) co_return Treffer{abbruch, {}};
  co_return t;
}

std::vector<tcp::endpoint> OrdneFuerWettlauf(const std::vector<tcp::endpoint>& ziele) {
  if (ziele.empty()) return {};
  const bool erstV6 = ziele.front().address().is_v6();
  std::vector<tcp::endpoint> bevorzugt, andere;
  for (const auto& z : ziele) (z.address().is_v6() == erstV6 ? bevorzugt : andere).push_back(z);
  std::vector<tcp::endpoint> reihe;
  for (std::size_t i = 0; i < std::max(bevorzugt.size(), andere.size()); ++i) {
    if (i < bevorzugt.size()) reihe.push_back(bevorzugt[i]);
    if (i < andere.size()) reihe.push_back(andere[i]);
  }
  return reihe;
}

namespace {

// The attempts of one race. Their completions hold it, so that it outlives a
// race that ends (or is cancelled) while attempts are still under way; each
// completion reports the attempt's index and outcome.
struct Rennen {
  Rennen(const asio::any_io_executor& ex, std::size_t n) : ergebnisse(ex, n) {
    versuche.reserve(n);
    for (std::size_t i = 0; i < n; ++i) versuche.emplace_back(ex);
  }
  std::vector<tcp::socket> versuche;
  asio::experimental::channel<void(error_code, std::size_t)> ergebnisse;
};

// Closes every attempt of a race on every way out of it.
struct SchliesstAlle {
  Rennen& r;
  ~SchliesstAlle() {
    for (auto& s : r.versuche) schliesse(s);
  }
};

void starteVersuch(const std::shared_ptr<Rennen>& r, const tcp::endpoint& ziel, std::size_t i) {
  r->versuche[i].async_connect(ziel, [r, i](error_code ec) { r->ergebnisse.try_send(ec, i); });
}

asio::awaitable<bool> abgebrochen() {
  auto zustand = co_await asio::this_coro::cancellation_state;
  co_return zustand.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<error_code> VerbindeImWettlauf(tcp::socket& s, const std::vector<tcp::endpoint>& ziele,
                                               std::chrono::milliseconds abstand) {
  using namespace asio::experimental::awaitable_operators;
  if (ziele.empty()) co_return asio::error::host_not_found;
  auto r = std::make_shared<Rennen>(s.get_executor(), ziele.size());
  SchliesstAlle aufraeumen{*r};
  asio::steady_timer naechster(s.get_executor());
  error_code letzter;
  std::size_t gestartet = 0, laufend = 0;
  while (gestartet < ziele.size() || laufend > 0) {
    if (gestartet < ziele.size()) {
      starteVersuch(r, ziele[gestartet], gestartet);
      ++gestartet;
      ++laufend;
      naechster.expires_after(abstand);
    }
    // The next outcome; while attempts remain to be started, only until it is
    // time for the next one.
    std::tuple<error_code, std::size_t> ergebnis;
    if (gestartet < ziele.size()) {
      auto w = co_await (r->ergebnisse.async_receive(AlsTupel) || naechster.async_wait(AlsTupel));
      if (co_await abgebrochen()) co_return asio::error::operation_aborted;
      if (w.index() == 1) continue;
      ergebnis = std::get<0>(w);
    } else {
      ergebnis = co_await r->ergebnisse.async_receive(AlsTupel);
      if (co_await abgebrochen()) co_return asio::error::operation_aborted;
    }
    auto [ec, i] = ergebnis;
    --laufend;
    if (!ec) {
      s = std::move(r->versuche[i]);
      co_return error_code{};
    }
    letzter = ec;
  }
  co_return letzter;
}

}  // namespace lagomat
