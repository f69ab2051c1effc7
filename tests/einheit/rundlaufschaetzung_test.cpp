// The server's round trip from a connection's per-second kernel figures: on a
// steady path, across a change, on a jittery one, and with the server's
// acknowledgements waiting for data. The recorded sequences are a real
// server's connection on a delayed path (smoothed / deviation in ms, one a
// second), where the server's own ping read 42 ms on the steady path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "proxy/rundlaufschaetzung.hpp"

namespace lagomat {
namespace {

using plattform::Rundlaufwerte;

constexpr std::int64_t ms(double wert) { return static_cast<std::int64_t>(wert * 1000 + 0.5); }

// Samples from (smoothed, deviation) pairs in ms, with the smallest `klein`.
std::vector<Rundlaufwerte> proben(const std::vector<std::pair<double, double>>& paare, double klein) {
  std::vector<Rundlaufwerte> aus;
  for (auto [s, a] : paare) aus.push_back({ms(s), ms(a), ms(klein)});
  return aus;
}

std::vector<Rundlaufwerte> gleich(std::size_t n, double s, double a, double klein) {
  return proben(std::vector<std::pair<double, double>>(n, {s, a}), klein);
}

std::vector<Rundlaufwerte> operator+(std::vector<Rundlaufwerte> a, const std::vector<Rundlaufwerte>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A steady 40 ms path: clean seconds (42), seconds where some
// acknowledgements wait (46-47, large deviation) and runs of up to six where
// all of them do (76-88).
const auto wartend = proben({{88.0, 4.2},  {49.3, 13.7}, {46.5, 9.6},  {47.6, 12.8}, {42.2, 1.9},  {42.1, 1.9},
                             {50.1, 15.5}, {72.0, 22.4}, {84.1, 12.4}, {87.6, 6.4},  {88.2, 5.2},  {51.5, 15.1},
                             {46.9, 10.9}, {46.4, 9.6},  {46.3, 10.3}, {47.4, 12.3}, {46.8, 11.2}, {42.2, 1.9},
                             {43.4, 4.4},  {42.0, 2.1},  {76.3, 22.5}, {85.8, 9.2},  {87.5, 6.0},  {51.5, 16.2},
                             {46.6, 9.8},  {47.1, 11.7}, {47.1, 11.5}, {42.0, 1.7},  {42.1, 2.2},  {42.2, 2.0},
                             {77.3, 21.6}, {86.2, 9.0},  {87.9, 5.6},  {87.8, 5.1},  {59.3, 15.6}, {47.0, 10.5},
                             {88.2, 5.0},  {88.4, 4.7},  {88.0, 4.8},  {87.5, 5.4},  {85.3, 7.0},  {48.9, 13.6}},
                            39.5);
// The same path after it had been at 120 ms: for half a minute no clean second.
const auto ohneSaubere = proben({{54.5, 20.0}, {47.0, 11.0}, {47.7, 12.4}, {47.4, 11.5}, {71.9, 23.5}, {78.0, 15.4},
                                 {85.3, 10.2}, {46.5, 9.2},  {46.5, 10.5}, {46.4, 10.4}, {46.1, 9.5},  {46.2, 10.2},
                                 {47.3, 12.2}, {71.8, 23.5}, {78.2, 14.9}, {78.9, 12.3}, {79.0, 11.8}, {85.6, 9.5},
                                 {87.5, 6.0},  {49.4, 13.8}, {46.7, 10.7}, {46.6, 10.9}, {47.0, 10.8}, {47.5, 12.0},
                                 {71.7, 23.5}, {77.8, 14.8}, {78.6, 12.1}, {79.1, 11.9}, {85.5, 9.4}},
                                39.5);
// 20 ms each way, varying by up to 15 ms each way: the smallest is 10.8 ms,
// the server's ping read 42 ms in the middle.
const auto zitternd = proben({{45.2, 7.3},  {45.0, 17.1}, {65.2, 20.3}, {51.8, 14.9}, {44.0, 13.3}, {41.0, 8.4},
                              {54.0, 14.0}, {47.1, 6.6},  {71.6, 23.2}, {57.4, 21.8}, {55.3, 15.4}, {52.5, 17.3},
                              {36.9, 5.4},  {48.2, 13.8}, {73.6, 19.3}, {45.1, 7.2},  {46.7, 17.3}, {42.8, 9.4},
                              {74.8, 20.3}, {77.7, 16.9}, {81.7, 12.5}, {44.6, 7.4},  {46.8, 13.2}, {51.5, 20.9},
                              {39.8, 7.9},  {48.6, 16.1}, {52.5, 11.6}, {51.3, 17.3}, {42.1, 8.2},  {63.3, 18.1},
                              {43.0, 8.2},  {50.9, 14.2}, {70.0, 14.2}, {48.4, 7.1},  {51.3, 15.6}, {71.5, 12.1},
                              {82.1, 13.1}, {83.9, 7.6},  {44.6, 9.2},  {37.5, 8.1},  {41.3, 7.8},  {43.6, 6.5},
                              {43.2, 12.2}, {43.7, 15.7}, {42.7, 6.0},  {42.3, 7.0},  {37.9, 9.4},  {44.2, 17.7}},
                             10.8);

struct Fall {
  std::string name;
  std::vector<Rundlaufwerte> reihe;
  std::size_t ab;             // the sample from which on the figure must lie in [unten, oben]
  std::int64_t unten, oben;  // µs
};

TEST(Rundlaufschaetzung, FolgtDemWegUndMeintDenUeblichenFall) {
  const std::vector<Fall> faelle = {
      {"steady, clean", gleich(30, 42.1, 2.0, 39.5), 0, ms(41.6), ms(41.6)},
      {"waiting acknowledgements", wartend, 2, ms(39), ms(45)},
      {"no clean second for half a minute", ohneSaubere, 2, ms(39), ms(45)},
      {"Windows: no deviation", gleich(30, 42.1, 0, 39.5), 0, ms(42.1), ms(42.1)},
      // The smoothed one below the smallest is a sample taken as the path got
      // faster; the smallest seen holds.
      {"never below the smallest", gleich(5, 36.0, 2.0, 39.5), 0, ms(39.5), ms(39.5)},
      {"jitter: near the usual, far from the best", zitternd, 20, ms(33), ms(45)},
      // 40 -> 120 ms: the old seconds leave the window within 20 s.
      {"slower path", gleich(25, 42.1, 2.0, 39.5) + gleich(20, 122.5, 3.0, 39.5), 44, ms(121.75), ms(121.75)},
      // 120 -> 40 ms: the new seconds are the smallest at once.
      {"faster path", gleich(25, 122.5, 3.0, 119.0) + gleich(3, 42.1, 2.0, 39.5), 27, ms(41.6), ms(41.6)},
  };
  for (const auto& f : faelle) {
    Rundlaufschaetzung s;
    for (std::size_t i = 0; i < f.reihe.size(); ++i) {
      s.Nimm(f.reihe[i]);
      const auto w = s.Wert();
      ASSERT_TRUE(w) << f.name;
      if (i < f.ab) continue;
      EXPECT_GE(*w, f.unten) << f.name << ", second " << i;
      EXPECT_LE(*w, f.oben) << f.name << ", second " << i;
    }
  }
}

// A slower path shows within 20 s, and not while the faster seconds still
// hold the window: one slow second is no change of path.
TEST(Rundlaufschaetzung, EinLangsamererWegZeigtSichNachZwanzigSekunden) {
  Rundlaufschaetzung s;
  for (const auto& w : gleich(25, 42.1, 2.0, 39.5)) s.Nimm(w);
  int sekunden = 0;
  while (s.Wert() < ms(119) && sekunden < 60) {
    s.Nimm({ms(122.5), ms(3.0), ms(39.5)});
    ++sekunden;
  }
  EXPECT_EQ(sekunden, 18) << "the third smallest of 20 is new once 18 are";
  Rundlaufschaetzung einmal;
  for (const auto& w : gleich(20, 42.1, 2.0, 39.5)) einmal.Nimm(w);
  einmal.Nimm({ms(122.5), ms(3.0), ms(39.5)});
  EXPECT_EQ(einmal.Wert(), ms(41.6));
}

// A low rank, not the smallest: one lucky second does not stand.
TEST(Rundlaufschaetzung, EineGlueckssekundeZaehltNicht) {
  Rundlaufschaetzung s;
  for (const auto& w : gleich(10, 45.0, 0, 10.0)) s.Nimm(w);
  s.Nimm({ms(12.0), 0, ms(10.0)});
  EXPECT_EQ(s.Wert(), ms(45.0));
  for (const auto& w : gleich(10, 45.0, 0, 10.0)) s.Nimm(w);
  s.Nimm({ms(13.0), 0, ms(10.0)});
  EXPECT_EQ(s.Wert(), ms(45.0)) << "two lucky seconds in a full window";
  Rundlaufschaetzung wenige;  // up to five samples: the smallest
  for (double w : {50.0, 44.0, 47.0}) wenige.Nimm({ms(w), 0, 0});
  EXPECT_EQ(wenige.Wert(), ms(44.0));
}

TEST(Rundlaufschaetzung, DieWaehlzeitStehtNurBisZurErstenProbe) {
  Rundlaufschaetzung s;
  EXPECT_EQ(s.Wert(), std::nullopt) << "nothing known";
  s.Waehlzeit(ms(47.0));
  EXPECT_EQ(s.Wert(), ms(47.0));
  s.Nimm({0, 0, 0});
  EXPECT_EQ(s.Wert(), ms(47.0)) << "a sample without figures is none";
  s.Nimm({ms(42.1), ms(2.0), ms(39.5)});
  EXPECT_EQ(s.Wert(), ms(41.6));
}

TEST(Sekundenwert, GeglaettetWenigerEinViertelDerAbweichungNieUnterDemKleinsten) {
  struct F { Rundlaufwerte w; std::int64_t erwartet; };
  for (const auto& f : std::vector<F>{{{42'100, 2'000, 39'500}, 41'600},
                                      {{46'500, 10'500, 39'500}, 43'875},
                                      {{42'000, 20'000, 39'500}, 39'500},
                                      {{42'100, 0, 0}, 42'100},
                                      {{0, 0, 39'500}, 39'500},
                                      {{0, 0, 0}, 0}}) {
    EXPECT_EQ(Sekundenwert(f.w), f.erwartet) << f.w.geglaettet << "/" << f.w.abweichung << "/" << f.w.kleinster;
  }
}

TEST(Aelterer, DieLaengerOffeneVerbindungZaehlt) {
  const Rundlaufstand spiel{100, 40'000}, liste{900, 5'000};
  EXPECT_EQ(Aelterer(spiel, liste)->us, 40'000);
  EXPECT_EQ(Aelterer(liste, spiel)->us, 40'000);
  EXPECT_EQ(Aelterer(std::nullopt, liste)->us, 5'000);
  EXPECT_EQ(Aelterer(liste, std::nullopt)->us, 5'000);
  EXPECT_FALSE(Aelterer(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace lagomat
