// Server text resolution without DNS: the host:port split, the use of the
// decimal port, and the RFC 2782 order of SRV records.
#include "proxy/serversuche.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace lagomat {
namespace {

using plattform::SrvEintrag;

struct TrennFall {
  std::string text;
  std::optional<std::pair<std::string, std::string>> erwartet;
};

TEST(TrenneHostPort, TeiltNachDenUeblichenRegeln) {
  using P = std::pair<std::string, std::string>;
  const std::vector<TrennFall> faelle = {
      {"example.org:25565", P{"example.org", "25565"}},
      {"192.0.2.7:25565", P{"192.0.2.7", "25565"}},
      {"[fd00::5]:25565", P{"fd00::5", "25565"}},
      {"[::1]:1", P{"::1", "1"}},
      {"[host]:x", P{"host", "x"}},
      {":", P{"", ""}},
      {":25565", P{"", "25565"}},
      {"host:", P{"host", ""}},
      {"[]:7", P{"", "7"}},
      {"host:abc", P{"host", "abc"}},
      {"host:-1", P{"host", "-1"}},
      {"", std::nullopt},
      {"example.org", std::nullopt},
      {"fd00::5", std::nullopt},
      {"a:b:c", std::nullopt},
      {"[fd00::5]", std::nullopt},
      {"[fd00::5]:1:2", std::nullopt},
      {"a[b]:1", std::nullopt},
      {"[a]b:1", std::nullopt},
      {"[a:1", std::nullopt},
      {"a]:1", std::nullopt},
      {"[a]:1]", std::nullopt},
      {"[[a]:1", std::nullopt},
  };
  for (const auto& fall : faelle) {
    EXPECT_EQ(TrenneHostPort(fall.text), fall.erwartet) << "text: \"" << fall.text << '"';
  }
}

struct PortFall {
  std::string text;
  std::string host;
  std::int64_t port;
};

// Only texts that split with a decimal port: these must never reach DNS.
TEST(FindeServer, NimmtHostUndDezimalenPortOhneNachschlagen) {
  const std::vector<PortFall> faelle = {
      {"192.0.2.7:25565", "192.0.2.7", 25565},
      {"[fd00::5]:25565", "fd00::5", 25565},
      {"mc.example.org:25570", "mc.example.org", 25570},
      {":25565", "", 25565},
      // No range check here: the dial reports a bad port.
      {"host:-1", "host", -1},
      {"host:70000", "host", 70000},
      // The shared decimal reader's rules (tabled with the reader): a "+" counts.
      {"host:+42", "host", 42},
  };
  for (const auto& fall : faelle) {
    const auto ergebnis = FindeServer(fall.text);
    EXPECT_EQ(ergebnis.host, fall.host) << "text: " << fall.text;
    EXPECT_EQ(ergebnis.port, fall.port) << "text: " << fall.text;
  }
}

SrvEintrag eintrag(std::uint16_t prioritaet, std::uint16_t gewicht, std::string ziel) {
  return SrvEintrag{prioritaet, gewicht, 25565, std::move(ziel)};
}

std::vector<std::string> ziele(const std::vector<SrvEintrag>& eintraege) {
  std::vector<std::string> namen;
  for (const auto& e : eintraege) namen.push_back(e.ziel);
  return namen;
}

TEST(OrdneSrv, LeereListeBleibtLeer) {
  std::mt19937_64 zufall{1};
  EXPECT_TRUE(OrdneSrv({}, zufall).empty());
}

TEST(OrdneSrv, PrioritaetenAufsteigendJederEintragGenauEinmal) {
  const std::vector<SrvEintrag> eingabe = {
      eintrag(30, 5, "d."), eintrag(10, 0, "a."), eintrag(20, 7, "b."),
      eintrag(10, 9, "e."), eintrag(20, 0, "c."), eintrag(10, 1, "f."),
  };
  std::mt19937_64 zufall{42};
  for (int runde = 0; runde < 200; ++runde) {
    const auto ergebnis = OrdneSrv(eingabe, zufall);
    ASSERT_EQ(ergebnis.size(), eingabe.size());
    EXPECT_TRUE(std::is_sorted(ergebnis.begin(), ergebnis.end(), [](const auto& a, const auto& b) {
      return a.prioritaet < b.prioritaet;
    }));
    auto namen = ziele(ergebnis);
    std::sort(namen.begin(), namen.end());
    EXPECT_EQ(namen, (std::vector<std::string>{"a.", "b.", "c.", "d.", "e.", "f."}));
  }
}

// Share of draws in which `ziel` comes first, over a bounded number of draws.
double anteilErster(const std::vector<SrvEintrag>& eingabe, const std::string& ziel) {
  constexpr int ziehungen = 10000;
  std::mt19937_64 zufall{20240601};
  int treffer = 0;
  for (int i = 0; i < ziehungen; ++i) {
    if (OrdneSrv(eingabe, zufall).front().ziel == ziel) ++treffer;
  }
  return static_cast<double>(treffer) / ziehungen;
}

// The draw is uniform over [0, sum] inclusive, as RFC 2782 words it, so weights
// 1:3 give the first record in the list one extra chance in five: weight 1
// listed first wins 2/5 of draws, listed second 1/5. Either way the heavier
// record leads most of the time.
TEST(OrdneSrv, GewichteBestimmenDenErstenPlatz) {
  const auto leicht = eintrag(1, 1, "leicht.");
  const auto schwer = eintrag(1, 3, "schwer.");
  EXPECT_NEAR(anteilErster({leicht, schwer}, "leicht."), 0.4, 0.04);
  EXPECT_NEAR(anteilErster({schwer, leicht}, "leicht."), 0.2, 0.04);
  EXPECT_NEAR(anteilErster({schwer, leicht}, "schwer."), 0.8, 0.04);
}

TEST(OrdneSrv, GewichtNullKommtFastNieZuerst) {
  const auto null = eintrag(1, 0, "null.");
  const auto voll = eintrag(1, 65535, "voll.");
  // Wherever the weight-0 record stands, it wins only when the draw is exactly 0.
  EXPECT_LT(anteilErster({null, voll}, "null."), 0.001);
  EXPECT_LT(anteilErster({voll, null}, "null."), 0.001);
  std::mt19937_64 zufall{3};
  EXPECT_EQ(ziele(OrdneSrv({voll, null}, zufall)), (std::vector<std::string>{"voll.", "null."}));
}

// Weight-0 records go to the front of the running sum, so beside a record of
// weight 1 one wins on a draw of 0, the other on 1: half each, in either order.
TEST(OrdneSrv, GewichtNullStehtVorneInDerLaufendenSumme) {
  const auto null = eintrag(1, 0, "null.");
  const auto eins = eintrag(1, 1, "eins.");
  EXPECT_NEAR(anteilErster({eins, null}, "null."), 0.5, 0.04);
  EXPECT_NEAR(anteilErster({null, eins}, "null."), 0.5, 0.04);
}

TEST(OrdneSrv, NurGewichtNullLiefertAlle) {
  std::mt19937_64 zufall{5};
  auto namen = ziele(OrdneSrv({eintrag(1, 0, "x."), eintrag(1, 0, "y."), eintrag(1, 0, "z.")}, zufall));
  std::sort(namen.begin(), namen.end());
  EXPECT_EQ(namen, (std::vector<std::string>{"x.", "y.", "z."}));
}

}  // namespace
}  // namespace lagomat
