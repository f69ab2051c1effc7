// The power-throttling opt-out against stand-ins for Windows: one call per
// flag, each result kept, whatever the other call gave.
#include "plattform/drosselung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using lagomat::plattform::Drosselung;
using lagomat::plattform::DrosselAusfuehrung;
using lagomat::plattform::DrosselZeitaufloesung;
using lagomat::plattform::SchalteDrosselungAb;

struct Fall {
  const char* name;
  std::vector<std::uint32_t> kennt;  // the flags this Windows accepts, each on its own
  Drosselung erwartet;
};

TEST(Drosselung, JedesFlagEinzelnUndJedesErgebnisFuerSich) {
  for (const auto& f : std::vector<Fall>{
           {"Windows 11", {DrosselAusfuehrung, DrosselZeitaufloesung}, {true, true}},
           {"Windows 10", {DrosselAusfuehrung}, {true, false}},
           {"older or refusing", {}, {false, false}},
       }) {
    std::vector<std::uint32_t> aufrufe;
    // Like Windows: a call is refused unless it names exactly flags it knows.
    const auto ergebnis = SchalteDrosselungAb([&](std::uint32_t maske) {
      aufrufe.push_back(maske);
      for (auto bit : {DrosselAusfuehrung, DrosselZeitaufloesung})
        if ((maske & bit) && std::find(f.kennt.begin(), f.kennt.end(), bit) == f.kennt.end()) return false;
      return maske != 0;
    });
    EXPECT_EQ(ergebnis, f.erwartet) << f.name;
    EXPECT_EQ(aufrufe, (std::vector<std::uint32_t>{DrosselAusfuehrung, DrosselZeitaufloesung}))
        << f.name << ": execution speed first, then the timer resolution, each alone";
  }
}

}  // namespace
