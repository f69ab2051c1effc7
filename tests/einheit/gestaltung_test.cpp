// The options beyond the delay: their ranges, the wandering of the round trip
// (bounds, spread, speed, the same for every call), the steps towards a
// target, and the due times and freezes the writer takes from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "proxy/leitung.hpp"
#include "proxy/proxy.hpp"

namespace lagomat {
namespace {

using namespace std::chrono_literals;
using gestaltung::EinwegSchwankung;
using gestaltung::ZielZusatz;

TEST(Erweitert, Bereiche) {
  struct Fall {
    const char* name;
    Erweitert e;
    bool gueltig;
  };
  const std::vector<Fall> faelle{
      {"alles aus", {}, true},
      {"alles am Rand", {true, 500, 300, 5000}, true},
      {"kleinste", {false, 0, 5, 100}, true},
      {"Schwankung negativ", {false, -1, 0, 1000}, false},
      {"Schwankung zu gross", {false, 501, 0, 1000}, false},
      {"Aussetzer zu oft", {false, 0, 4, 1000}, false},
      {"Aussetzer zu selten", {false, 0, 301, 1000}, false},
      {"Aussetzer negativ", {false, 0, -5, 1000}, false},
      {"Dauer zu kurz", {false, 0, 30, 99}, false},
      {"Dauer zu lang", {false, 0, 30, 5001}, false},
      {"Dauer zu lang, auch ohne Aussetzer", {false, 0, 0, 5001}, false},
  };
  for (const auto& f : faelle) EXPECT_EQ(Gueltig(f.e), f.gueltig) << f.name;
}

// The wandering of one direction, sampled every millisecond for an hour of
// relay time with a fixed seed, for several ranges.
TEST(Schwankung, BleibtImBereichStreutUndAendertSichLangsam) {
  for (const std::int64_t j : {10, 100, 500}) {
    SCOPED_TRACE(j);
    const std::int64_t halb = j * 1'000'000 / 2;
    const std::int64_t proMs = halb / 1000 + 1;  // the most it may move in a millisecond, rounding included
    // Every millisecond for 100 s: the speed; every 10 ms for an hour: the spread.
    std::int64_t vorher = EinwegSchwankung(42, 0, j, 0), groessterSchritt = 0;
    for (std::int64_t t = 1'000'000; t <= 100'000'000'000; t += 1'000'000) {
      const auto w = EinwegSchwankung(42, 0, j, t);
      groessterSchritt = std::max(groessterSchritt, std::abs(w - vorher));
      vorher = w;
    }
    EXPECT_LE(groessterSchritt, proMs);
    std::vector<std::int64_t> werte;
    for (std::int64_t t = 0; t <= 3'600'000'000'000; t += 10'000'000) {
      const auto w = EinwegSchwankung(42, 0, j, t);
      ASSERT_GE(w, 0);
      ASSERT_LE(w, halb);
      werte.push_back(w);
    }
    std::sort(werte.begin(), werte.end());
    const auto p = [&](double q) { return werte[static_cast<std::size_t>(q * static_cast<double>(werte.size() - 1))]; };
    std::printf("J %lld ms: one-way p5 %.2f, p50 %.2f, p95 %.2f, max %.2f ms of at most %.1f\n", (long long)j,
                p(0.05) / 1e6, p(0.5) / 1e6, p(0.95) / 1e6, werte.back() / 1e6, halb / 1e6);
    EXPECT_GE(p(0.95) - p(0.05), halb * 6 / 10) << "p5 to p95 cover at least 60 % of J/2";
  }
}

TEST(Schwankung, IstEineFunktionDerZeitJeRichtungUndSaat) {
  EXPECT_EQ(EinwegSchwankung(7, 0, 0, 123'456'789), 0) << "off adds nothing";
  EXPECT_EQ(EinwegSchwankung(7, 0, 300, 5'500'000'000), EinwegSchwankung(7, 0, 300, 5'500'000'000));
  int gleich = 0, gleicheSaat = 0;
  for (std::int64_t t = 0; t < 100'000'000'000; t += 1'000'000'000) {
    gleich += EinwegSchwankung(7, 0, 300, t) == EinwegSchwankung(7, 1, 300, t);
    gleicheSaat += EinwegSchwankung(7, 0, 300, t) == EinwegSchwankung(8, 0, 300, t);
  }
  EXPECT_LT(gleich, 5) << "the two directions wander apart";
  EXPECT_LT(gleicheSaat, 5) << "each relay wanders its own way";
  EXPECT_GE(EinwegSchwankung(7, 0, 300, -1), 0) << "times before the clock's zero";
  EXPECT_LE(EinwegSchwankung(7, 0, 1000, 0), 250'000'000) << "never more than the largest range allows";
}

// Target, server and the addition in force → the new addition, all µs but the target.
TEST(ZielPing, SchritteZumZiel) {
  struct Fall {
    const char* name;
    std::int64_t zielMs;
    std::optional<std::int64_t> server, bisher;
    std::int64_t erwartet;
  };
  const std::vector<Fall> faelle{
      {"neu gesetzt", 150, 40'000, std::nullopt, 110'000},
      {"Server noch unbekannt: das ganze Ziel", 150, std::nullopt, std::nullopt, 150'000},
      {"Server allein schon darueber: nichts", 50, 80'000, std::nullopt, 0},
      {"Server genau am Ziel", 50, 50'000, std::nullopt, 0},
      {"innerhalb der Schwelle: bleibt", 150, 41'900, 110'000, 110'000},
      {"am Rand der Schwelle: bleibt", 150, 38'000, 110'000, 110'000},
      {"knapp darueber: ganzer Schritt bis hoechstens zum Soll", 150, 37'900, 110'000, 112'100},
      {"weit weg: ein Schritt hinauf", 150, 20'000, 110'000, 115'000},
      {"weit weg: ein Schritt hinab", 150, 120'000, 110'000, 105'000},
      {"hinab bis null, nie darunter", 50, 90'000, 3'000, 0},
      {"Ziel ueber der Obergrenze", 20'000, 0, std::nullopt, 10'000'000},
      {"Ziel negativ", -5, 0, std::nullopt, 0},
      {"Server negativ (unsinnig)", 100, -50'000, std::nullopt, 100'000},
  };
  for (const auto& f : faelle) EXPECT_EQ(ZielZusatz(f.zielMs, f.server, f.bisher), f.erwartet) << f.name;
}

// A steady path with the estimate's own wandering (±1.3 ms): the addition
// moves not at all once it is set.
TEST(ZielPing, EinRuhigerWegGibtEineRuhigeVerzoegerung) {
  std::int64_t zusatz = ZielZusatz(150, 43'600, std::nullopt);
  const std::int64_t anfang = zusatz;
  for (int s = 0; s < 300; ++s) {
    const std::int64_t server = 43'000 + (s * 37 % 14) * 100;  // 43.0 to 44.3 ms
    zusatz = ZielZusatz(150, server, zusatz);
    EXPECT_EQ(zusatz, anfang) << "second " << s;
  }
}

TEST(FaelligGestaltet, NieUnterDerVerzoegerungNieVorDemVorigenNieUeberZehnSekunden) {
  const Uhr::time_point an{std::chrono::hours(3)};
  Gestaltung g(99);
  g.schwankung = 400;
  g.an = true;
  for (std::int64_t ping : {0, 100, 2000}) {
    std::optional<Uhr::time_point> vorige;
    for (int i = 0; i < 5000; ++i) {
      const auto t = an + std::chrono::milliseconds(i);
      const auto f = FaelligGestaltet(g, 0, t, ping, vorige);
      ASSERT_GE(f, t + std::chrono::milliseconds(ping / 2)) << "the chosen delay stays the minimum";
      ASSERT_LE(f, t + std::chrono::milliseconds(ping / 2 + 200)) << "at most half of J more";
      if (vorige) {
        ASSERT_GE(f, *vorige) << "no chunk is due before the one ahead";
      }
      vorige = f;
    }
  }
  EXPECT_EQ(FaelligGestaltet(g, 0, an, -500, std::nullopt) >= an, true) << "a negative delay acts as none";
  EXPECT_LE(FaelligGestaltet(g, 0, an, std::numeric_limits<std::int64_t>::max(), std::nullopt), an + 10s);
  EXPECT_LE(FaelligGestaltet(g, 0, an, 0, an + 1h), an + 10s) << "nothing is held beyond 10 s";
  Gestaltung ziel(1);
  ziel.an = true;
  ziel.ziel = true;
  ziel.zusatz = 110'000;
  EXPECT_EQ(FaelligGestaltet(ziel, 1, an, 150, std::nullopt), an + 55ms) << "in Ziel mode the addition counts, not Ping";
}

// Freezes come on average every N seconds: over 100,000 seconds with a fixed
// seed, the mean gap lies within 5 % of N; with N = 0 none comes.
TEST(Aussetzer, KommenImMittelAlleNSekunden) {
  for (const std::int64_t n : {5, 30, 300}) {
    std::uint64_t zufall = 12345;
    int anzahl = 0;
    for (int s = 0; s < 100'000; ++s) anzahl += gestaltung::AussetzerBeginnt(zufall, n);
    const double mittel = 100'000.0 / std::max(anzahl, 1);
    EXPECT_NEAR(mittel, double(n), 0.05 * double(n)) << n;
  }
  std::uint64_t zufall = 1;
  for (int s = 0; s < 1000; ++s) EXPECT_FALSE(gestaltung::AussetzerBeginnt(zufall, 0));
}

TEST(Aussetzer, HaeltBisZumEndeUndNieUeberZehnSekunden) {
  const Uhr::time_point an{std::chrono::hours(3)};
  Gestaltung g(1);
  EXPECT_FALSE(Aussetzer(g, an, an + 50ms)) << "no freeze";
  g.haltBis = (an + 2s).time_since_epoch().count();
  EXPECT_EQ(Aussetzer(g, an, an + 50ms), an + 2s);
  EXPECT_FALSE(Aussetzer(g, an, an + 2s)) << "due at its end: not held";
  EXPECT_FALSE(Aussetzer(g, an, an + 3s)) << "due after it";
  g.haltBis = (an + 30s).time_since_epoch().count();
  EXPECT_EQ(Aussetzer(g, an, an + 50ms), an + 10s);
}

// A relay made by hand on one executor: the options reach its shaping and
// its figures at once; with all of them off the figures name none.
TEST(Stelle, ZielSchwankungUndAussetzerImRelaisUndInSeinenZahlen) {
  boost::asio::io_context k;
  auto p = std::make_shared<Proxy>(std::vector<boost::asio::any_io_executor>{k.get_executor()}, Waehlen{},
                                   "127.0.0.1:25565", std::vector<boost::asio::ip::tcp::acceptor>{}, 150);
  const auto jetzt = [&] { return messung::Uhr::now(); };
  EXPECT_FALSE(p->Messung(jetzt()).erweitert) << "nothing on: /messung stays as it was";
  EXPECT_FALSE(p->gestaltung.an);

  p->Rundlauf = 40'000;
  p->Stelle({true, 0, 0, 1000});
  EXPECT_TRUE(p->gestaltung.an);
  EXPECT_EQ(p->gestaltung.zusatz, 110'000) << "150 ms in all with the server at 40 ms";
  auto e = p->Messung(jetzt()).erweitert;
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ziel, 150'000);
  EXPECT_EQ(e->zusatz, 110'000);
  EXPECT_FALSE(e->aussetzer);

  p->Ping = 20;  // a new target, as /ping sets it
  p->Stelle({true, 0, 0, 1000});
  EXPECT_EQ(p->gestaltung.zusatz, 0) << "the server alone needs more than 20 ms: nothing is added";

  p->Stelle({false, 300, 0, 800});
  e = p->Messung(jetzt()).erweitert;
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->ziel);
  EXPECT_EQ(e->schwankung, 300'000);
  EXPECT_EQ(e->zusatz, 20'000) << "outside Ziel mode the delay itself";

  p->Stelle({});
  EXPECT_FALSE(p->gestaltung.an);
  EXPECT_FALSE(p->Messung(jetzt()).erweitert);
  p->AussetzerJetzt();
  EXPECT_TRUE(p->gestaltung.an) << "a freeze now holds even with every option off";
  e = p->Messung(jetzt()).erweitert;
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->aussetzer);
  EXPECT_GE(p->gestaltung.haltBis, (jetzt() + 900ms).time_since_epoch().count()) << "for the last length given";
}

}  // namespace
}  // namespace lagomat
