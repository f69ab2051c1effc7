// What the relay measures for the page: the lateness buckets and their
// percentiles against a sorted reference, the minute's window on a clock the
// test sets, and writers on many threads summed by a reader meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "proxy/messung.hpp"
#include "proxy/proxy.hpp"

namespace lagomat {
namespace {

using namespace std::chrono_literals;
using messung::Verspaetungen;
using messung::Verteilung;

TEST(Faecher, SindNieBreiterAlsEinZehntelOderFuenfzigMikrosekundenUndReichenBisZehnSekunden) {
  const auto& u = messung::Untergrenzen;
  EXPECT_EQ(u.front(), 0);
  for (std::size_t i = 0; i + 1 < u.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(u[i + 1], u[i]);
    EXPECT_LE(u[i + 1] - u[i], std::max<std::int64_t>(50, u[i] / 10));
  }
  EXPECT_GE(u.back(), messung::Obergrenze);
  EXPECT_LT(u[u.size() - 2], messung::Obergrenze);
  for (std::int64_t v : {0L, 49L, 50L, 499L, 500L, 12'345L, 9'999'999L, 10'000'000L, 3'600'000'000L}) {
    const auto i = messung::FachVon(v);
    EXPECT_LE(u[i], v);
    if (auto oben = messung::ObergrenzeVon(i)) {
      EXPECT_LT(v, *oben);
    }
  }
}

// Values drawn as the row says, all counted in one second.
struct Reihe {
  std::string name;
  std::function<std::int64_t(std::mt19937_64&)> ziehe;
  std::size_t anzahl;
};

void PrintTo(const Reihe& r, std::ostream* aus) { *aus << r.name; }

class Perzentile : public ::testing::TestWithParam<Reihe> {};

// The rank rule: the p-th percentile is the upper bound of the bucket that
// holds the value of rank ceil(p % of n) in sorted order, never more than the
// largest value.
TEST_P(Perzentile, FolgenDerRangregelUndLiegenNahAmWahrenWert) {
  const auto& r = GetParam();
  std::mt19937_64 zufall(20261218);
  std::vector<std::int64_t> werte;
  auto buch = std::make_unique<Verspaetungen>();
  for (std::size_t i = 0; i < r.anzahl; ++i) {
    werte.push_back(std::max<std::int64_t>(0, r.ziehe(zufall)));
    buch->Zaehle(7, werte.back());
  }
  Verteilung v;
  buch->AddiereZu(v, 7);
  std::sort(werte.begin(), werte.end());
  ASSERT_EQ(v.gesamt, werte.size());
  EXPECT_EQ(v.hoechste, werte.back());
  for (std::uint64_t p : {1, 50, 90, 99, 100}) {
    SCOPED_TRACE("p" + std::to_string(p));
    const auto rang = (p * werte.size() + 99) / 100;  // ceil, 1-based
    const auto wahr = werte[rang - 1];
    const auto erwartet =
        std::min(messung::ObergrenzeVon(messung::FachVon(wahr)).value_or(werte.back()), werte.back());
    const auto gemessen = v.Perzentil(p);
    EXPECT_EQ(gemessen, erwartet);
    EXPECT_GE(gemessen, wahr);
    // Below 10 s a bucket is narrow; beyond, the largest value bounds it.
    if (wahr < messung::Untergrenzen.back()) {
      EXPECT_LE(gemessen - wahr, std::max<std::int64_t>(50, wahr / 10));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verteilungen, Perzentile,
    ::testing::Values(
        Reihe{"Gleichverteilt0bis2ms", [](auto& z) { return std::int64_t(z() % 2000); }, 10'000},
        Reihe{"LogarithmischBis10s",
              [](auto& z) { return std::int64_t(std::exp(std::uniform_real_distribution(0.0, 16.1)(z))); }, 10'000},
        Reihe{"MeistPuenktlichSeltenSpaet",
              [](auto& z) { return z() % 100 == 0 ? std::int64_t(20'000 + z() % 80'000) : std::int64_t(z() % 300); },
              5'000},
        Reihe{"UeberZehnSekunden", [](auto& z) { return std::int64_t(9'000'000 + z() % 4'000'000); }, 1'000},
        Reihe{"EinWert", [](auto&) { return std::int64_t(777); }, 1},
        Reihe{"AlleGleich", [](auto&) { return std::int64_t(1234); }, 100}),
    [](const auto& info) { return info.param.name; });

TEST(Verteilung, OhneWerteIstJedesPerzentilNull) {
  Verteilung v;
  EXPECT_EQ(v.Perzentil(50), 0);
  EXPECT_EQ(v.Perzentil(99), 0);
}

// A relay made by hand on one executor, whose record the test writes with
// times it chooses: the minute's window follows the clock passed in.
TEST(Minute, NurDieLetztenSechzigSekundenZaehlen) {
  boost::asio::io_context k;
  auto p = std::make_shared<Proxy>(std::vector<boost::asio::any_io_executor>{k.get_executor()}, Waehlen{},
                                   "127.0.0.1:25565", std::vector<boost::asio::ip::tcp::acceptor>{}, 100);
  auto& buch = p->BereichVon(k.get_executor()).zeitbuch;
  // Second s holds s + 1 writes, each s ms late, written as the seconds pass;
  // the page asks at some of them and then long after the last.
  struct Fall {
    std::int64_t sekunde;   // the clock, as a relay second
    std::uint64_t stuecke;  // writes in the minute that ends there
    std::int64_t hoechste;  // the latest of them, µs
  };
  const auto summe = [](std::int64_t von, std::int64_t bis) {
    std::uint64_t n = 0;
    for (auto s = von; s <= bis; ++s) n += static_cast<std::uint64_t>(s + 1);
    return n;
  };
  const std::vector<Fall> faelle{{0, 1, 0},          {10, summe(0, 10), 10'000},  {59, summe(0, 59), 59'000},
                                 {60, summe(1, 60), 60'000}, {74, summe(15, 74), 74'000}, {100, summe(41, 74), 74'000},
                                 {134, 0, 0}};
  std::int64_t geschrieben = 0;
  for (const auto& f : faelle) {
    for (; geschrieben <= std::min<std::int64_t>(f.sekunde, 74); ++geschrieben) {
      const auto jetzt = p->beginn + std::chrono::seconds(geschrieben) + 300ms;
      for (std::int64_t i = 0; i <= geschrieben; ++i) buch.Schreibt(jetzt - std::chrono::milliseconds(geschrieben), jetzt);
    }
    SCOPED_TRACE("second " + std::to_string(f.sekunde));
    const auto bild = p->Messung(p->beginn + std::chrono::seconds(f.sekunde) + 500ms);
    EXPECT_EQ(bild.stuecke, f.stuecke);
    if (f.stuecke == 0) {
      EXPECT_FALSE(bild.verspaetung);
    } else {
      ASSERT_TRUE(bild.verspaetung);
      EXPECT_EQ(bild.verspaetung->max, f.hoechste);
      EXPECT_LE(bild.verspaetung->p50, bild.verspaetung->p99);
      EXPECT_LE(bild.verspaetung->p99, bild.verspaetung->max);
    }
    EXPECT_FALSE(bild.server) << "no round trip known yet";
    for (const auto& e : bild.verlauf) EXPECT_FALSE(e) << "no second was sampled";
  }
}

// Each relay thread writes its own record while a reader sums them all; once
// the writers are done, the sum is exact.
TEST(Minute, VieleSchreiberUndEinLeserZaehlenGenau) {
  constexpr int faeden = 4, jeFaden = 20'000;
  std::vector<std::unique_ptr<Verspaetungen>> buecher;
  for (int i = 0; i < faeden; ++i) buecher.push_back(std::make_unique<Verspaetungen>());
  std::atomic<bool> fertig{false};
  std::thread leser([&] {
    while (!fertig.load()) {
      Verteilung v;
      for (const auto& b : buecher) b->AddiereZu(v, 3);
      EXPECT_LE(v.gesamt, std::uint64_t{faeden} * jeFaden);
    }
  });
  std::vector<std::thread> schreiber;
  for (int i = 0; i < faeden; ++i) {
    schreiber.emplace_back([&, i] {
      for (int n = 0; n < jeFaden; ++n) buecher[i]->Zaehle(3, (n * 37 + i) % 5'000);
    });
  }
  for (auto& t : schreiber) t.join();
  fertig = true;
  leser.join();
  Verteilung v;
  for (const auto& b : buecher) b->AddiereZu(v, 3);
  EXPECT_EQ(v.gesamt, std::uint64_t{faeden} * jeFaden);
  EXPECT_EQ(v.hoechste, 4'999);
}

// A writer that crosses into a new second after every few writes, so that the
// slot of the oldest second in the minute is cleared for the second a minute
// later again and again, and a reader of that oldest second meanwhile. Every
// second read must be one that was written: its values in its own bucket, no
// more of them than it got, its own largest value. Bounded in reads and time.
TEST(Minute, EineSekundeWirdNieVermischtGelesen) {
  // Second s gets anzahl(s) writes of wert(s) µs; s and s + 60 differ in both.
  const auto wert = [](std::int64_t s) { return 100 + (s % 97) * 5'000; };
  const auto anzahl = [](std::int64_t s) { return std::uint64_t(1 + (s % 13) * 20); };
  auto buch = std::make_unique<Verspaetungen>();
  std::atomic<std::int64_t> aktuell{0};
  std::atomic<bool> fertig{false};
  std::thread schreiber([&] {
    for (std::int64_t s = 0; !fertig.load(std::memory_order_relaxed) && s < 100'000'000; ++s) {
      for (std::uint64_t i = 0; i < anzahl(s); ++i) buch->Zaehle(s, wert(s));
      aktuell.store(s, std::memory_order_relaxed);
    }
  });
  std::uint64_t gelesen = 0, zerrissen = 0;
  const auto ende = std::chrono::steady_clock::now() + 4s;
  while (gelesen < 3'000'000 && std::chrono::steady_clock::now() < ende) {
    const auto r = std::max<std::int64_t>(0, aktuell.load(std::memory_order_relaxed) - 59);
    Verteilung v;
    buch->AddiereZu(v, r);
    ++gelesen;
    const auto fach = messung::FachVon(wert(r));
    const bool ganz = v.gesamt <= anzahl(r) && v.anzahl[fach] == v.gesamt &&
                      (v.hoechste == 0 || v.hoechste == wert(r));
    if (!ganz) ++zerrissen;
  }
  fertig = true;
  schreiber.join();
  std::cout << gelesen << " reads of the oldest second, " << zerrissen << " torn\n";
  EXPECT_GT(gelesen, 0u);
  EXPECT_EQ(zerrissen, 0u);
}

// The same for the graph's entries: a writer that moves through the seconds
// as fast as it can, a reader of the oldest entry.
TEST(Minute, EinSekundenbildWirdNieVermischtGelesen) {
  const auto inhalt = [](std::int64_t s) {
    return messung::Sekundenbild::Inhalt{s * 7, (s * 3) % 10'000, s % 2 == 0};
  };
  auto bilder = std::make_unique<std::array<messung::Sekundenbild, messung::Sekunden>>();
  std::atomic<std::int64_t> aktuell{0};
  std::atomic<bool> fertig{false};
  std::thread schreiber([&] {
    for (std::int64_t s = 0; !fertig.load(std::memory_order_relaxed) && s < 1'000'000'000; ++s) {
      (*bilder)[static_cast<std::size_t>(s) % messung::Sekunden].Schreibe(s, inhalt(s));
      aktuell.store(s, std::memory_order_relaxed);
    }
  });
  std::uint64_t gelesen = 0, gefunden = 0, zerrissen = 0;
  const auto ende = std::chrono::steady_clock::now() + 4s;
  while (gelesen < 3'000'000 && std::chrono::steady_clock::now() < ende) {
    const auto r = std::max<std::int64_t>(0, aktuell.load(std::memory_order_relaxed) - 59);
    const auto e = (*bilder)[static_cast<std::size_t>(r) % messung::Sekunden].Lies(r);
    ++gelesen;
    if (!e) continue;
    ++gefunden;
    const auto soll = inhalt(r);
    if (e->rundlauf != soll.rundlauf || e->ping != soll.ping || e->offen != soll.offen) ++zerrissen;
  }
  fertig = true;
  schreiber.join();
  std::cout << gelesen << " reads of the oldest entry, " << gefunden << " found, " << zerrissen << " torn\n";
  EXPECT_GT(gefunden, 0u);
  EXPECT_EQ(zerrissen, 0u);
}

}  // namespace
}  // namespace lagomat
