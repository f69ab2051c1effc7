#include "proxy/waehlen.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "grundlagen/netz.hpp"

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

// The attempts of one race and what they report. Every attempt's outcome and
// every turn of the stagger timer arrive through one channel, read by one
// receive: an outcome cannot be lost to a timer that ends in the same round.
// The completions hold the race, so that it outlives a race that ends (or is
// cancelled) while attempts are still under way. A message's index is the
// attempt's (below the number of targets), or the number of targets plus the
// attempt after which the timer was set (its turn to start the next one).
struct Rennen {
  Rennen(const asio::any_io_executor& ex, std::size_t n)
      : beginn(n), ergebnisse(ex, 2 * n), naechster(ex) {  // room for each attempt's outcome and each turn
    versuche.reserve(n);
    for (std::size_t i = 0; i < n; ++i) versuche.emplace_back(ex);
  }
  std::vector<tcp::socket> versuche;
  std::vector<std::chrono::steady_clock::time_point> beginn;  // when each attempt started
  asio::experimental::channel<void(error_code, std::size_t)> ergebnisse;
  asio::steady_timer naechster;
};

// Closes every attempt of a race, and stops its timer, on every way out of it.
struct SchliesstAlle {
  Rennen& r;
  ~SchliesstAlle() {
    r.naechster.cancel();
    for (auto& s : r.versuche) schliesse(s);
  }
};

void starteVersuch(const std::shared_ptr<Rennen>& r, const tcp::endpoint& ziel, std::size_t i) {
  r->beginn[i] = std::chrono::steady_clock::now();
  r->versuche[i].async_connect(ziel, [r, i](error_code ec) { r->ergebnisse.try_send(ec, i); });
}

// Sets the timer for the turn after attempt `i`; setting it again cancels the
// turn before, whose message, if already on its way, is known by its index.
void stelleWecker(const std::shared_ptr<Rennen>& r, std::chrono::milliseconds abstand, std::size_t i) {
  r->naechster.expires_after(abstand);
  r->naechster.async_wait([r, zug = r->versuche.size() + i](error_code ec) {
    if (!ec) r->ergebnisse.try_send(error_code{}, zug);
  });
}

asio::awaitable<bool> abgebrochen() {
  auto zustand = co_await asio::this_coro::cancellation_state;
  co_return zustand.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<error_code> VerbindeImWettlauf(tcp::socket& s, const std::vector<tcp::endpoint>& ziele,
                                               std::chrono::milliseconds abstand,
                                               std::chrono::steady_clock::duration* gebraucht) {
  if (ziele.empty()) co_return asio::error::host_not_found;
  const std::size_t n = ziele.size();
  auto r = std::make_shared<Rennen>(s.get_executor(), n);
  SchliesstAlle aufraeumen{*r};
  error_code letzter;
  std::size_t gestartet = 0, laufend = 0;
  auto starteNaechsten = [&] {
    starteVersuch(r, ziele[gestartet], gestartet);
    ++laufend;
    if (++gestartet < n) stelleWecker(r, abstand, gestartet - 1);
  };
  starteNaechsten();
  while (laufend > 0) {
    auto [ec, i] = co_await r->ergebnisse.async_receive(AlsTupel);
    if (co_await abgebrochen()) co_return asio::error::operation_aborted;
    if (i >= n) {
      // The timer's turn: the next attempt, unless one has started since it was set.
      if (i - n + 1 == gestartet && gestartet < n) starteNaechsten();
      continue;
    }
    --laufend;
    if (!ec) {
      if (gebraucht) *gebraucht = std::chrono::steady_clock::now() - r->beginn[i];
      s = std::move(r->versuche[i]);
      co_return error_code{};
    }
    letzter = ec;
    // A failed attempt starts the next at once, without its pause.
    if (gestartet < n) starteNaechsten();
  }
  co_return letzter;
}

}  // namespace lagomat
