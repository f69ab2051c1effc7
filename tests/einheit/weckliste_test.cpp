// The ordering of one timer thread's waits: many waits, earliest first, a new
// earlier due time, cancellation, and many waits due at the same moment.
#include "plattform/weckliste.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using namespace std::chrono_literals;
using Liste = lagomat::plattform::Weckliste<int>;
using Uhr = Liste::Uhr;

// Checks the wait list without sleeping: the list takes the current time as an argument, so each
// test passes made-up instants relative to this one base. Fuege stores a value under a due time
// and gives back a mark plus whether the timer must be set anew. From there a value leaves either
// through Faellige, which hands out what is due, or through Entferne with its mark.
const Uhr::time_point t0 = Uhr::now();

TEST(Weckliste, VieleWartenKommenFruehesteZuerstUndNurWennFaellig) {
  Liste liste;
  std::vector<int> ms(1000);
  for (int i = 0; i < 1000; ++i) ms[i] = i;
  // The fixed seed gives the same insertion order on every run, so a failure can be repeated.
  std::shuffle(ms.begin(), ms.end(), std::mt19937(7));
  for (int m : ms) liste.Fuege(t0 + std::chrono::milliseconds(m), m);
  EXPECT_EQ(liste.Naechste(), t0);

  EXPECT_EQ(liste.Faellige(t0 - 1ns), std::vector<int>{}) << "nothing is due before its time";
  std::vector<int> heraus;
  // Faellige must remove what it returns, or this loop would not end. The first round takes only
  // 0, the second 1 to 37, and the 28th, at 27 * 37 = 999 ms, takes the last wait exactly at its
  // due time.
  for (auto jetzt = t0; liste.Anzahl() > 0; jetzt += 37ms) {
    auto faellig = liste.Faellige(jetzt);
    for (int m : faellig) EXPECT_LE(t0 + std::chrono::milliseconds(m), jetzt);
    if (auto n = liste.Naechste()) {
      EXPECT_GT(*n, jetzt) << "a due wait was left behind";
    }
    heraus.insert(heraus.end(), faellig.begin(), faellig.end());
  }
  EXPECT_TRUE(std::is_sorted(heraus.begin(), heraus.end()));
  EXPECT_EQ(heraus.size(), 1000u);
  EXPECT_EQ(liste.Naechste(), std::nullopt);
}

TEST(Weckliste, NurEineFruehereFaelligkeitVerlangtNeuesStellen) {
  Liste liste;
  EXPECT_TRUE(liste.Fuege(t0 + 50ms, 1).frueher) << "the first wait sets the timer";
  EXPECT_FALSE(liste.Fuege(t0 + 80ms, 2).frueher);
  EXPECT_FALSE(liste.Fuege(t0 + 50ms, 3).frueher) << "as early is not earlier";
  EXPECT_TRUE(liste.Fuege(t0 + 10ms, 4).frueher);
  EXPECT_EQ(liste.Naechste(), t0 + 10ms);
  EXPECT_TRUE(liste.Fuege(Uhr::time_point::min(), 5).frueher) << "already overdue";
  // Waits 1 and 3 share 50 ms and come out in the order they were added; 2, due at 80 ms, stays.
  EXPECT_EQ(liste.Faellige(t0 + 50ms), (std::vector<int>{5, 4, 1, 3}));
  EXPECT_EQ(liste.Naechste(), t0 + 80ms);
}

TEST(Weckliste, AbbruchEntferntGenauDiesesWartenEinmal) {
  Liste liste;
  const auto frueh = liste.Fuege(t0 + 10ms, 1).marke;
  const auto gleich = liste.Fuege(t0 + 10ms, 2).marke;
  liste.Fuege(t0 + 20ms, 3);
  const auto nie = liste.Fuege(Uhr::time_point::max(), 4).marke;

  EXPECT_EQ(liste.Entferne(frueh), 1);
  EXPECT_EQ(liste.Entferne(frueh), std::nullopt) << "a cancelled wait ends once";
  EXPECT_EQ(liste.Naechste(), t0 + 10ms) << "the other wait of that time stays";
  EXPECT_EQ(liste.Entferne(gleich), 2);
  EXPECT_EQ(liste.Naechste(), t0 + 20ms);

  EXPECT_EQ(liste.Faellige(t0 + 1h), std::vector<int>{3});
  EXPECT_EQ(liste.Entferne(nie), 4) << "a wait that never falls due can still be cancelled";
  EXPECT_EQ(liste.Anzahl(), 0u);
  EXPECT_EQ(liste.Entferne(12345), std::nullopt);
}

TEST(Weckliste, VieleZurSelbenZeitKommenZusammenInIhrerReihenfolge) {
  Liste liste;
  for (int i = 0; i < 500; ++i) liste.Fuege(t0 + 5ms, i);
  liste.Fuege(t0 + 6ms, 500);
  const auto faellig = liste.Faellige(t0 + 5ms);
  // ASSERT stops the test here on a wrong size, since the loop below indexes up to 499.
  ASSERT_EQ(faellig.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(faellig[i], i);
  EXPECT_EQ(liste.Naechste(), t0 + 6ms);
}

// A wait already come due can no longer be cancelled: its entry went out once.
TEST(Weckliste, FaelligesIstNichtMehrAbbrechbar) {
  Liste liste;
  const auto m = liste.Fuege(t0, 1).marke;
  EXPECT_EQ(liste.Faellige(t0), std::vector<int>{1});
  EXPECT_EQ(liste.Entferne(m), std::nullopt);
}

}  // namespace
