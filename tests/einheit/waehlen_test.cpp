// Dials: a lookup that ends after its waiter's io_context is gone touches
// nothing of that context; the order of a name's addresses and the race of
// connection attempts to them.
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "hilfen/netz.hpp"
#include "grundlagen/netz.hpp"
#include "proxy/waehlen.hpp"

namespace lagomat {
namespace {

using namespace std::chrono_literals;
using testhilfe::tcp;

// A lookup that says when it has been asked and answers only once released.
struct GehalteneSuche {
  std::promise<void> gefragt;
  std::promise<void> freigabe;
  std::shared_future<void> freigegeben = freigabe.get_future().share();

  Namenssuche suche(std::shared_ptr<int> zeuge) {
    return [this, zeuge, freigegeben = freigegeben](const std::string&, const std::string&) {
      gefragt.set_value();
      freigegeben.wait();
      return Treffer{{}, {tcp::endpoint(boost::asio::ip::address_v4::loopback(), 1)}};
    };
  }
};

// Whether the lookup comes back before or after the waiter's context is
// destroyed (the waiter never runs again either way).
class SpaeteAntwort : public ::testing::TestWithParam<bool> {};

TEST_P(SpaeteAntwort, BeruehrtDenZerstoertenKontextNicht) {
  const bool antwortVorDemZerstoeren = GetParam();
  GehalteneSuche gehalten;
  auto zeuge = std::make_shared<int>(0);  // lives as long as the lookup's state
  std::weak_ptr<int> zustandLebt = zeuge;
  auto kontext = std::make_unique<boost::asio::io_context>(1);
  {
    Namensdienst dienst(gehalten.suche(std::move(zeuge)));
    boost::asio::co_spawn(*kontext, dienst.Finde("name.test", 25565), boost::asio::detached);
    auto gefragt = gehalten.gefragt.get_future();
    while (gefragt.wait_for(0s) != std::future_status::ready) kontext->run_for(10ms);
  }
  if (!antwortVorDemZerstoeren) kontext.reset();
  gehalten.freigabe.set_value();
  // The lookup's thread holds the lookup's state until it has answered.
  EXPECT_TRUE(testhilfe::warteBis([&] { return zustandLebt.expired(); }))
      << "the lookup thread must end";
  kontext.reset();
}

INSTANTIATE_TEST_SUITE_P(Namensdienst, SpaeteAntwort, ::testing::Bool(), [](const auto& info) {
  return info.param ? "AntwortVorDemZerstoeren" : "AntwortNachDemZerstoeren";
});


tcp::endpoint v4(int letztes, std::uint16_t port) {
  return {boost::asio::ip::make_address("192.0.2." + std::to_string(letztes)), port};
}
tcp::endpoint v6(int letztes, std::uint16_t port) {
  return {boost::asio::ip::make_address("2001:db8::" + std::to_string(letztes)), port};
}

struct Reihe {
  std::string name;
  std::vector<tcp::endpoint> ziele, erwartet;
};

void PrintTo(const Reihe& r, std::ostream* aus) { *aus << r.name; }

class Wettlaufreihe : public ::testing::TestWithParam<Reihe> {};

TEST_P(Wettlaufreihe, WechseltDieFamilienAbDieErsteZuerst) {
  EXPECT_EQ(OrdneFuerWettlauf(GetParam().ziele), GetParam().erwartet);
}

INSTANTIATE_TEST_SUITE_P(
    Waehlen, Wettlaufreihe,
    ::testing::Values(
        Reihe{"Leer", {}, {}},
        Reihe{"NurV4BleibtInSeinerOrdnung", {v4(2, 1), v4(1, 1)}, {v4(2, 1), v4(1, 1)}},
        Reihe{"V6Bevorzugt", {v6(1, 1), v6(2, 1), v4(1, 1), v4(2, 1)}, {v6(1, 1), v4(1, 1), v6(2, 1), v4(2, 1)}},
        Reihe{"V4Bevorzugt", {v4(1, 1), v6(1, 1), v6(2, 1), v6(3, 1)}, {v4(1, 1), v6(1, 1), v6(2, 1), v6(3, 1)}},
        Reihe{"UngleichViele", {v6(1, 1), v4(1, 1), v4(2, 1), v4(3, 1)}, {v6(1, 1), v4(1, 1), v4(2, 1), v4(3, 1)}}),
    [](const auto& info) { return info.param.name; });

// A loopback listener at which a connect waits without an answer: its backlog
// is full and nobody accepts, so the kernel drops every further SYN.
struct Schwarzes {
  boost::asio::io_context k;
  tcp::acceptor ln{k};
  std::vector<tcp::socket> fuellung;

  explicit Schwarzes(const boost::asio::ip::address& adresse) {
    ln.open(adresse.is_v6() ? tcp::v6() : tcp::v4());
    ln.bind({adresse, 0});
    ln.listen(0);
    // Fill the backlog: the first connection completes, the next one hangs.
    // Each connect starts at once; `k` never runs, so nobody waits for them.
    for (int i = 0; i < 2; ++i) {
      fuellung.emplace_back(k).async_connect(ln.local_endpoint(), [](boost::system::error_code) {});
    }
  }
  tcp::endpoint ziel() const { return ln.local_endpoint(); }
};

// Races `ziele` on a relay-like thread and gives the outcome, the time it
// took and the peer the socket reached.
struct Rennergebnis {
  boost::system::error_code fehler;
  std::chrono::steady_clock::duration dauer;
  std::optional<tcp::endpoint> gegenueber;
};

Rennergebnis renne(const std::vector<tcp::endpoint>& ziele, std::chrono::milliseconds frist = 60s,
                   std::chrono::milliseconds abstand = Versuchsabstand) {
  testhilfe::Faden faden;
  tcp::socket s(faden.kontext);
  const auto t = std::chrono::steady_clock::now();
  auto lauf = [&]() -> boost::asio::awaitable<boost::system::error_code> {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer zeit(faden.kontext, frist);
    auto w = co_await (VerbindeImWettlauf(s, ziele, abstand) || zeit.async_wait(AlsTupel));
    co_return w.index() == 0 ? std::get<0>(w) : boost::asio::error::timed_out;
  };
  auto fehler = boost::asio::co_spawn(faden.kontext, lauf(), boost::asio::use_future).get();
  Rennergebnis r{fehler, std::chrono::steady_clock::now() - t, std::nullopt};
  boost::system::error_code ec;
  if (auto ep = s.remote_endpoint(ec); !ec) r.gegenueber = ep;
  return r;
}

// An address whose packets vanish comes first (as a system that prefers a
// broken IPv6 would list it): the next family's address is tried 250 ms later
// and wins, and the waiting attempt is closed.
TEST(Wettlauf, EinVerschwindendesErstesZielHaeltDieVerbindungNichtAuf) {
  Schwarzes schwarz(boost::asio::ip::address_v6::loopback());
  boost::asio::io_context k;
  auto lebend = testhilfe::lauscher(k);
  auto r = renne(OrdneFuerWettlauf({schwarz.ziel(), lebend.local_endpoint()}));
  EXPECT_FALSE(r.fehler) << r.fehler.message();
  EXPECT_GE(r.dauer, Versuchsabstand) << "the second attempt waits its turn";
  EXPECT_LT(r.dauer, 5s);
  EXPECT_EQ(r.gegenueber, lebend.local_endpoint());
  EXPECT_TRUE(testhilfe::nimmAn(lebend, 5s));
}

// A refused attempt starts the next at once, without its 250 ms.
TEST(Wettlauf, EinAbgelehnterVersuchStartetDenNaechstenSofort) {
  boost::asio::io_context k;
  auto lebend = testhilfe::lauscher(k);
  const tcp::endpoint zu(boost::asio::ip::address_v4::loopback(), testhilfe::freierPort());
  const tcp::endpoint auchZu(boost::asio::ip::address_v4::loopback(), testhilfe::freierPort());
  auto r = renne({zu, auchZu, lebend.local_endpoint()});
  EXPECT_FALSE(r.fehler) << r.fehler.message();
  EXPECT_EQ(r.gegenueber, lebend.local_endpoint());
}

TEST(Wettlauf, OhneErreichbaresZielGiltDerFehlerDesLetztenVersuchs) {
  const tcp::endpoint zu(boost::asio::ip::address_v4::loopback(), testhilfe::freierPort());
  auto r = renne({zu, zu});
  EXPECT_EQ(r.fehler, boost::asio::error::connection_refused) << r.fehler.message();
  EXPECT_EQ(renne({}).fehler, boost::asio::error::host_not_found);
}

// Attempts whose outcome arrives in the same round as the turn of the next:
// with no pause between them, every outcome still counts. Each row runs many
// times, since which of the two comes first varies.
enum class Ziel { lebend, zu };

struct Gleichzeitig {
  std::string name;
  std::vector<Ziel> ziele;
  boost::system::error_code erwartet;  // none: connected to the listening one
};

void PrintTo(const Gleichzeitig& g, std::ostream* aus) { *aus << g.name; }

class OhnePause : public ::testing::TestWithParam<Gleichzeitig> {};

TEST_P(OhnePause, KeinErgebnisGehtVerloren) {
  const auto& g = GetParam();
  boost::asio::io_context k;
  auto lebend = testhilfe::lauscher(k);
  const tcp::endpoint zu(boost::asio::ip::address_v4::loopback(), testhilfe::freierPort());
  std::vector<tcp::endpoint> ziele;
  for (auto z : g.ziele) ziele.push_back(z == Ziel::lebend ? lebend.local_endpoint() : zu);
  for (int lauf = 0; lauf < 50; ++lauf) {
    SCOPED_TRACE("run " + std::to_string(lauf));
    auto r = renne(ziele, 2s, 0ms);
    ASSERT_EQ(r.fehler, g.erwartet) << r.fehler.message();
    if (g.erwartet) {
      EXPECT_FALSE(r.gegenueber);
    } else {
      EXPECT_EQ(r.gegenueber, lebend.local_endpoint());
      EXPECT_TRUE(testhilfe::nimmAn(lebend, 5s));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wettlauf, OhnePause,
    ::testing::Values(Gleichzeitig{"LauschendUndAbgelehnt", {Ziel::lebend, Ziel::zu}, {}},
                      Gleichzeitig{"ZweiAbgelehnte", {Ziel::zu, Ziel::zu}, boost::asio::error::connection_refused},
                      Gleichzeitig{"AbgelehntUndLauschend", {Ziel::zu, Ziel::lebend}, {}}),
    [](const auto& info) { return info.param.name; });

// With only vanishing addresses nothing connects; the caller's time limit ends
// the race, and every attempt under way is closed with it.
TEST(Wettlauf, NurVerschwindendeZieleEndenAnDerFristDesAufrufers) {
  Schwarzes schwarz(boost::asio::ip::address_v4::loopback());
  Schwarzes auchSchwarz(boost::asio::ip::address_v4::loopback());
  auto r = renne({schwarz.ziel(), auchSchwarz.ziel()}, 1s);
  EXPECT_EQ(r.fehler, boost::asio::error::timed_out);
  EXPECT_GE(r.dauer, 1s);
  EXPECT_FALSE(r.gegenueber);
}

}  // namespace
}  // namespace lagomat
