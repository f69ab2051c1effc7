// The program across a real delayed path (hilfen/verzoegerung.hpp: 20 ms each
// way, a 40 ms round trip) to an echo server: a client sends small numbered
// messages through the relay every 50 ms and times each one's echo, while
// /messung is read five times a second. Each round trip is at least the
// path's (less wirefilter's rounding) plus what the relay adds then: with a
// target for the game's ping the target less the server's round trip, or
// nothing when that alone exceeds the target (which /messung shows); with a
// wandering round trip at least the delay; a freeze holds what is sent during
// it until its end. Every message comes back once and in order. The same runs
// under Wine, where the dial time stands in for the server's round trip.
// LAGOMAT_STRECKE_SEKUNDEN sets how long each run sends (5 s unless set;
// longer runs give the figures their spread).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "hilfen/programm.hpp"
#include "hilfen/verzoegerung.hpp"

// A namespace of its own: the unity build puts this file beside others.
namespace verzoegerter_weg {
namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::tcp;
using testhilfe::Uhr;
namespace json = boost::json;

// The path's round trip, 20 ms each way, at least: wirefilter counts its
// queue's times in whole milliseconds, so a packet may leave up to 1 ms early
// each way (39.7 ms seen).
constexpr std::int64_t wegUs = 38'000;
constexpr auto abstand = 50ms;          // between two messages

std::int64_t us(Uhr::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// The `p`-th percentile (rank rule) of `werte`.
std::int64_t perzentil(std::vector<std::int64_t> werte, double p) {
  if (werte.empty()) return 0;
  std::sort(werte.begin(), werte.end());
  const auto rang = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(werte.size())));
  return werte[std::clamp<std::size_t>(rang, 1, werte.size()) - 1];
}

std::string ms(std::int64_t mikro) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(mikro) / 1000);
  return text;
}

// How many seconds each run sends.
int sekunden() {
  const auto wert = testhilfe::umgebungsWert("LAGOMAT_STRECKE_SEKUNDEN");
  return wert.empty() ? 5 : std::max(1, std::stoi(wert));
}

// One /messung document and when its answer came.
struct Messpunkt {
  Uhr::time_point an;
  json::object doc;
  std::optional<std::int64_t> zahl(const char* name) const {
    const auto* w = doc.if_contains(name);
    return w && w->is_int64() ? std::optional(w->as_int64()) : std::nullopt;
  }
};

// What a run of numbered messages saw.
struct Lauf {
  std::vector<Uhr::time_point> ab, an;  // by number: sent, its echo read
  std::uint32_t angekommen = 0;         // echoes read, each the next number
  std::vector<Messpunkt> messungen;     // from before the first message to after the last echo

  std::int64_t rundlauf(std::size_t i) const { return us(an[i] - ab[i]); }
  std::vector<std::int64_t> rundlaeufe() const {
    std::vector<std::int64_t> r;
    for (std::size_t i = 0; i < angekommen; ++i) r.push_back(rundlauf(i));
    return r;
  }
  // The smallest addition /messung showed during the run.
  std::optional<std::int64_t> kleinsterZusatz() const {
    std::optional<std::int64_t> z;
    for (const auto& m : messungen)
      if (auto w = m.zahl("zusatz")) z = std::min(z.value_or(*w), *w);
    return z;
  }
};

struct UeberDenWeg : ::testing::Test {
  void SetUp() override {
    const auto grund = testhilfe::VerzoegerterWeg::fehlt();
    if (!grund.empty()) GTEST_SKIP() << grund;
    weg.emplace(20);
    ASSERT_TRUE(weg->fehler.empty()) << weg->fehler;
    echo.emplace(weg->serverNamensraum(), testhilfe::VerzoegerterWeg::serverAdresse);
    ASSERT_NE(echo->port(), 0) << "no echo server in the server's namespace";
    pruefeWeg();
    programm.emplace(std::vector<std::string>{"-keinfenster", "-ui", "0"});
  }

  const testhilfe::Steuerclient& api() { return programm->steuerung(); }

  std::string ziel() const {
    return std::string(testhilfe::VerzoegerterWeg::serverAdresse) + ":" + std::to_string(echo->port());
  }

  // The echo straight across the path (no relay) takes the path's round
  // trip at least: the path is there and delays.
  void pruefeWeg() {
    auto s = testhilfe::verbinde(k, echo->port(), testhilfe::VerzoegerterWeg::serverAdresse);
    std::vector<std::int64_t> r;
    for (int i = 0; i < 10; ++i) {
      const auto t = Uhr::now();
      testhilfe::sende(s, std::string("weg"));
      ASSERT_EQ(testhilfe::lies(s, 3).size(), 3u) << "no echo across the path";
      r.push_back(us(Uhr::now() - t));
    }
    std::printf("path alone: round trip p50 %s ms, min %s ms\n", ms(perzentil(r, 50)).c_str(),
                ms(perzentil(r, 0)).c_str());
    EXPECT_GE(perzentil(r, 0), wegUs);
  }

  // Starts the relay to the echo server with `ping` and the further members
  // `mehr` (",\"name\":value..."); its port.
  std::uint16_t starte(std::int64_t ping, const std::string& mehr) {
    const auto relais = testhilfe::freierPort();
    auto body = testhilfe::startKoerper(ziel(), relais, ping);
    body.insert(body.size() - 1, mehr);
    const auto a = api().start(body);
    EXPECT_NE(a.body.find(R"("laeuft":true)"), std::string::npos) << body << " → " << a.body;
    return relais;
  }

  // A client through the relay, once a first frame that is no handshake
  // ("02 01 00", relayed as it is) has come back.
  tcp::socket verbinde(std::uint16_t relais) {
    auto c = testhilfe::verbinde(k, relais);
    testhilfe::sende(c, testhilfe::hex("02 01 00"));
    EXPECT_EQ(testhilfe::lies(c, 3, 15s), testhilfe::hex("02 01 00")) << "the first frame did not come back";
    return c;
  }

  std::optional<Messpunkt> messung() {
    const auto a = api().rufe("/messung", "", "GET");
    boost::system::error_code ec;
    auto wert = json::parse(a.body, ec);
    if (ec || !wert.is_object()) return std::nullopt;
    return Messpunkt{Uhr::now(), wert.as_object()};
  }

  // Waits (15 s at most) until /messung knows the server's round trip, then
  // 2.5 s more: the relay takes a first sample in at the turn of a second.
  bool warteAufServer() {
    const bool bekannt = testhilfe::warteBis([&] {
      auto m = messung();
      return m && m->zahl("server");
    }, 15s);
    std::this_thread::sleep_for(2500ms);
    return bekannt;
  }

  // Sends `anzahl` numbered 8-byte messages, one every 50 ms, and reads their
  // echoes on a thread of its own; /messung is read every 200 ms meanwhile.
  // `vorher(i)` runs just before message i is sent.
  Lauf sende(tcp::socket& c, std::uint32_t anzahl, const std::function<void(std::uint32_t)>& vorher = {}) {
    Lauf lauf;
    lauf.ab.resize(anzahl);
    lauf.an.resize(anzahl);
    std::atomic<std::uint32_t> angekommen{0};
    std::atomic<bool> fertig{false};
    std::thread empfaenger([&] {
      for (std::uint32_t n = 0; n < anzahl; ++n) {
        std::array<std::uint8_t, 8> m{};
        boost::system::error_code ec;
        boost::asio::read(c, boost::asio::buffer(m), ec);
        const auto jetzt = Uhr::now();
        const std::uint32_t nummer = std::uint32_t(m[0]) << 24 | std::uint32_t(m[1]) << 16 | std::uint32_t(m[2]) << 8 | m[3];
        if (ec || nummer != n) return;  // lost, or out of order: the count stops here
        lauf.an[n] = jetzt;
        angekommen.store(n + 1, std::memory_order_release);
      }
    });
    std::mutex sperre;
    std::thread messer([&] {
      while (!fertig.load()) {
        if (auto m = messung()) {
          std::lock_guard l(sperre);
          lauf.messungen.push_back(std::move(*m));
        }
        std::this_thread::sleep_for(200ms);
      }
    });
    auto takt = Uhr::now();
    for (std::uint32_t i = 0; i < anzahl; ++i) {
      if (vorher) vorher(i);
      const std::array<std::uint8_t, 8> m = {std::uint8_t(i >> 24), std::uint8_t(i >> 16), std::uint8_t(i >> 8),
                                             std::uint8_t(i), 'l', 'a', 'g', '!'};
      lauf.ab[i] = Uhr::now();
      boost::asio::write(c, boost::asio::buffer(m));
      std::this_thread::sleep_until(takt += abstand);
    }
    for (auto bis = Uhr::now() + 20s; angekommen.load(std::memory_order_acquire) < anzahl && Uhr::now() < bis;)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // a last /messung after the last echo
    fertig = true;
    boost::system::error_code egal;
    c.shutdown(tcp::socket::shutdown_both, egal);
    empfaenger.join();
    messer.join();
    lauf.angekommen = angekommen.load();
    return lauf;
  }

  // Prints the round trips' distribution.
  static void druckeRundlaeufe(const std::string& name, const Lauf& lauf) {
    const auto r = lauf.rundlaeufe();
    std::printf("%s: %zu round trips: min %s, p5 %s, p50 %s, p95 %s, max %s ms\n", name.c_str(), r.size(),
                ms(perzentil(r, 0)).c_str(), ms(perzentil(r, 5)).c_str(), ms(perzentil(r, 50)).c_str(),
                ms(perzentil(r, 95)).c_str(), ms(perzentil(r, 100)).c_str());
  }

  // Prints how /messung's figure `name` moved: smallest, largest, how often it changed.
  static void druckeVerlauf(const char* name, const Lauf& lauf) {
    std::optional<std::int64_t> klein, gross, vorher;
    int wechsel = 0;
    for (const auto& m : lauf.messungen) {
      const auto w = m.zahl(name);
      if (!w) continue;
      klein = std::min(klein.value_or(*w), *w);
      gross = std::max(gross.value_or(*w), *w);
      if (vorher && *vorher != *w) ++wechsel;
      vorher = w;
    }
    if (klein)
      std::printf("  /messung \"%s\" over %zu readings: min %lld µs, max %lld µs, %d changes\n", name,
                  lauf.messungen.size(), (long long)*klein, (long long)*gross, wechsel);
  }

  std::optional<testhilfe::VerzoegerterWeg> weg;
  std::optional<testhilfe::EchoServer> echo;
  boost::asio::io_context k;
  std::optional<Programm> programm;
};

// A target for the game's ping: one it can reach across the 40 ms path, and
// one the path alone exceeds.
struct Zielfall {
  std::string name;
  std::int64_t ziel;    // ms
  bool erreichbar;      // the server's round trip lies below it
};

void PrintTo(const Zielfall& f, std::ostream* aus) { *aus << f.name; }

class UeberDenWegZiel : public UeberDenWeg, public ::testing::WithParamInterface<Zielfall> {};

// Once the relay knows the server's round trip S, it adds target − S (as
// /messung says, within the step threshold of 2 ms), so each round trip is at
// least the path plus that; with S above the target it adds nothing, and
// /messung shows both figures for the page to say so.
TEST_P(UeberDenWegZiel, DerRundlaufIstDasZiel) {
  const auto& fall = GetParam();
  const auto relais = starte(fall.ziel, R"(,"ziel":true)");
  auto c = verbinde(relais);
  ASSERT_TRUE(warteAufServer()) << "no round trip of the server in /messung";
  const auto lauf = sende(c, static_cast<std::uint32_t>(sekunden() * 1000 / abstand.count()));
  ASSERT_EQ(lauf.angekommen, lauf.ab.size()) << "a message was lost or came out of order";
  ASSERT_FALSE(lauf.messungen.empty());

  druckeRundlaeufe(fall.name + (testhilfe::unterWine() ? " (Wine)" : ""), lauf);
  const auto mitte = perzentil(lauf.rundlaeufe(), 50);
  std::printf("  median %+.1f ms from the target\n", static_cast<double>(mitte - fall.ziel * 1000) / 1000);
  druckeVerlauf("zusatz", lauf);
  druckeVerlauf("server", lauf);

  bool passt = false;  // some reading's addition is target − S within the threshold
  for (const auto& m : lauf.messungen) {
    const auto zusatz = m.zahl("zusatz"), server = m.zahl("server");
    ASSERT_TRUE(zusatz && server) << json::serialize(m.doc);
    EXPECT_EQ(m.zahl("ziel"), fall.ziel * 1000) << json::serialize(m.doc);
    EXPECT_EQ(m.doc.at("aussetzer"), false);
    EXPECT_EQ(m.zahl("schwankung"), 0);
    if (fall.erreichbar) {
      EXPECT_LT(*server, fall.ziel * 1000);
      passt = passt || std::abs(*zusatz - (fall.ziel * 1000 - *server)) <= 2000;
    } else {
      EXPECT_GT(*server, fall.ziel * 1000) << "the page says the target is out of reach";
      EXPECT_EQ(*zusatz, 0) << "nothing is added beyond a target out of reach";
    }
  }
  if (fall.erreichbar) {
    EXPECT_TRUE(passt) << "the addition is not the target less the server's round trip";
  }
  const auto zusatz = lauf.kleinsterZusatz().value_or(0);
  for (std::size_t i = 0; i < lauf.angekommen; ++i)
    ASSERT_GE(lauf.rundlauf(i), wegUs + zusatz) << "message " << i << " came back before the path and the addition";
}

INSTANTIATE_TEST_SUITE_P(UeberDenWeg, UeberDenWegZiel,
                         ::testing::Values(Zielfall{"Ziel150", 150, true}, Zielfall{"Ziel20", 20, false}),
                         [](const auto& info) { return info.param.name; });

// A round trip that wanders by up to 200 ms above 100 ms never goes below the
// delay: each round trip is at least the path and the 100 ms.
TEST_F(UeberDenWeg, SchwankungBleibtUeberDemPing) {
  const auto relais = starte(100, R"(,"schwankung":200)");
  auto c = verbinde(relais);
  const auto lauf = sende(c, static_cast<std::uint32_t>(sekunden() * 1000 / abstand.count()));
  ASSERT_EQ(lauf.angekommen, lauf.ab.size()) << "a message was lost or came out of order";
  druckeRundlaeufe(std::string("Schwankung 200 at ping 100") + (testhilfe::unterWine() ? " (Wine)" : ""), lauf);
  for (const auto& m : lauf.messungen) {
    EXPECT_EQ(m.zahl("schwankung"), 200'000) << json::serialize(m.doc);
    EXPECT_EQ(m.zahl("zusatz"), 100'000) << json::serialize(m.doc);
    EXPECT_FALSE(m.doc.contains("ziel")) << json::serialize(m.doc);
  }
  for (std::size_t i = 0; i < lauf.angekommen; ++i)
    ASSERT_GE(lauf.rundlauf(i), wegUs + 100'000) << "message " << i;
}

// "Aussetzer jetzt" at 100 ms with freezes of 1.5 s, a second into the run:
// what is sent after it comes back no earlier than the freeze's end plus the
// path and the way back's half of the delay; /messung says a freeze holds
// while it does; every message comes back once and in order.
TEST_F(UeberDenWeg, AussetzerHaeltBisZuSeinemEnde) {
  constexpr auto dauer = 1500ms;
  const auto relais = starte(100, R"(,"aussetzerDauer":1500)");
  auto c = verbinde(relais);
  Uhr::time_point vorAussetzer, nachAussetzer;
  std::optional<Messpunkt> waehrend;
  const auto lauf = sende(c, static_cast<std::uint32_t>(std::max(4, sekunden()) * 1000 / abstand.count()),
                          [&](std::uint32_t i) {
    if (i != 20) return;
    vorAussetzer = Uhr::now();
    const auto a = api().rufe("/aussetzer", "{}");
    nachAussetzer = Uhr::now();
    EXPECT_NE(a.body.find(R"("laeuft":true)"), std::string::npos) << "a status answer: " << a.body;
    waehrend = messung();
  });
  ASSERT_EQ(lauf.angekommen, lauf.ab.size()) << "a message was lost or came out of order";

  ASSERT_TRUE(waehrend);
  if (waehrend->an < vorAussetzer + dauer) {
    EXPECT_EQ(waehrend->doc.at("aussetzer"), true) << json::serialize(waehrend->doc);
  }
  const auto frei = vorAussetzer + dauer + std::chrono::microseconds(wegUs) + 50ms;
  std::int64_t luecke = 0;
  std::size_t gehalten = 0;
  for (std::size_t i = 0; i < lauf.angekommen; ++i) {
    if (i > 0) luecke = std::max(luecke, us(lauf.an[i] - lauf.an[i - 1]));
    if (lauf.ab[i] < nachAussetzer) continue;
    if (lauf.rundlauf(i) > 300'000) ++gehalten;
    EXPECT_GE(lauf.an[i], frei) << "message " << i << " came back before the freeze's end";
  }
  std::printf("freeze of %lld ms%s: the longest gap between echoes %s ms; %zu messages sent during it held "
              "(the first sent after it began back after %s ms), then released in order\n",
              (long long)dauer.count(), testhilfe::unterWine() ? " (Wine)" : "", ms(luecke).c_str(), gehalten,
              ms(lauf.rundlauf(21)).c_str());
  druckeRundlaeufe("  around the freeze", lauf);
}

}  // namespace
}  // namespace verzoegerter_weg
