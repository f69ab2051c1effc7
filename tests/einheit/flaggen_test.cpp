// The command line: which argument lists give which flags, help or errors.
#include "steuerung/flaggen.hpp"

#include <gtest/gtest.h>

#include "hilfen/zeilenname.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lagomat {
namespace {

std::string aufruf() { return ParseFlaggen({"-h"}).ausgabe; }

TEST(Flaggen, AufrufNenntBeideOptionen) {
  const std::string text = aufruf();
  EXPECT_NE(text.find("\n  -keinfenster\n    \tnur Oberflaeche starten, kein Fenster (Tests)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  -ui int\n    \tPort der Oberflaeche (0 = frei)\n"), std::string::npos)
      << text;
}

struct Fall {
  std::vector<std::string> argumente;
  bool keinfenster = false;
  std::int64_t ui = 0;
  int ende = -1;
  std::string meldung;  // error line expected before the usage text when ende == 2
};

std::ostream& operator<<(std::ostream& os, const Fall& f) {
  return os << testing::PrintToString(f.argumente);
}

std::string zeilenName(const testing::TestParamInfo<Fall>& info) {
  std::string zeile;
  for (const auto& a : info.param.argumente) zeile += (zeile.empty() ? "" : " ") + a;
  return testhilfe::zeilenName(info.index, zeile);
}

class FlaggenTabelle : public testing::TestWithParam<Fall> {};

TEST_P(FlaggenTabelle, Gelesen) {
  const Fall& f = GetParam();
  const FlaggenErgebnis e = ParseFlaggen(f.argumente);
  ASSERT_EQ(e.ende, f.ende) << e.ausgabe;
  switch (e.ende) {
    case -1:
      EXPECT_EQ(e.flaggen.keinfenster, f.keinfenster);
      EXPECT_EQ(e.flaggen.ui, f.ui);
      EXPECT_EQ(e.ausgabe, "");
      break;
    case 0: EXPECT_EQ(e.ausgabe, aufruf()); break;
    default: EXPECT_EQ(e.ausgabe, f.meldung + "\n" + aufruf()); break;
  }
}

Fall gut(std::vector<std::string> a, bool keinfenster, std::int64_t ui) {
  return {std::move(a), keinfenster, ui, -1, ""};
}
Fall schlecht(std::vector<std::string> a, std::string meldung) {
  return {std::move(a), false, 0, 2, std::move(meldung)};
}
Fall hilfe(std::vector<std::string> a) { return {std::move(a), false, 0, 0, ""}; }

INSTANTIATE_TEST_SUITE_P(
    Gueltig, FlaggenTabelle,
    testing::Values(
        gut({}, false, 0), gut({"-keinfenster"}, true, 0), gut({"--keinfenster"}, true, 0),
        gut({"-keinfenster=true"}, true, 0), gut({"-keinfenster=1"}, true, 0),
        gut({"-keinfenster=t"}, true, 0), gut({"-keinfenster=T"}, true, 0),
        gut({"-keinfenster=TRUE"}, true, 0), gut({"--keinfenster=True"}, true, 0),
        // Given twice: the later wins.
        gut({"-keinfenster", "-keinfenster=false"}, false, 0),
        gut({"-keinfenster", "-keinfenster=0"}, false, 0),
        gut({"-keinfenster", "-keinfenster=f"}, false, 0),
        gut({"-keinfenster", "-keinfenster=F"}, false, 0),
        gut({"-keinfenster", "-keinfenster=FALSE"}, false, 0),
        gut({"-keinfenster", "-keinfenster=False"}, false, 0),
        gut({"-ui=5"}, false, 5), gut({"-ui", "5"}, false, 5), gut({"--ui", "5"}, false, 5),
        gut({"--ui=8080", "-keinfenster"}, true, 8080), gut({"-ui", "1", "-ui=2"}, false, 2),
        // No range check here: the listen attempt reports a bad port.
        gut({"-ui=70000"}, false, 70000), gut({"-ui", "-1"}, false, -1),
        // The shared decimal reader's rules (tabled with the reader): a "+" counts.
        gut({"-ui=+7"}, false, 7),
        // The flags end at the first non-flag, at "-" and after "--".
        gut({"datei", "-ui=5"}, false, 0), gut({"-keinfenster", "false"}, true, 0),
        gut({"-", "-ui=5"}, false, 0), gut({"-ui=3", "--", "-x"}, false, 3),
        gut({"", "-x"}, false, 0), gut({"-ui", "4", "rest", "-ui=x"}, false, 4)),
    zeilenName);

INSTANTIATE_TEST_SUITE_P(
    Hilfe, FlaggenTabelle,
    testing::Values(hilfe({"-h"}), hilfe({"-help"}), hilfe({"--h"}), hilfe({"--help"}),
                    hilfe({"-ui=5", "-help", "-x"})),
    zeilenName);

INSTANTIATE_TEST_SUITE_P(
    Fehler, FlaggenTabelle,
    testing::Values(
        schlecht({"-x"}, "Unbekannte Option: -x"), schlecht({"--x=1"}, "Unbekannte Option: -x"),
        schlecht({"-UI=1"}, "Unbekannte Option: -UI"),
        schlecht({"-ui=5", "-fenster"}, "Unbekannte Option: -fenster"),
        schlecht({"-ui"}, "Option braucht einen Wert: -ui"),
        schlecht({"-keinfenster", "--ui"}, "Option braucht einen Wert: -ui"),
        schlecht({"-ui=abc"}, "Ungueltiger Wert \"abc\" fuer -ui"),
        schlecht({"-ui", "abc"}, "Ungueltiger Wert \"abc\" fuer -ui"),
        // An empty value after "=" is a value, not a missing one.
        schlecht({"-ui="}, "Ungueltiger Wert \"\" fuer -ui"),
        // The shared decimal reader's rules: beyond int64 is refused.
        schlecht({"-ui=9223372036854775808"}, "Ungueltiger Wert \"9223372036854775808\" fuer -ui"),
        // The argument after -ui is its value even when it looks like a flag.
        schlecht({"-ui", "-keinfenster"}, "Ungueltiger Wert \"-keinfenster\" fuer -ui"),
        schlecht({"-keinfenster=yes"}, "Ungueltiger Wert \"yes\" fuer -keinfenster"),
        schlecht({"-keinfenster="}, "Ungueltiger Wert \"\" fuer -keinfenster"),
        schlecht({"---ui"}, "Falsche Schreibweise der Option: ---ui"),
        schlecht({"-=x"}, "Falsche Schreibweise der Option: -=x"),
        schlecht({"--=x"}, "Falsche Schreibweise der Option: --=x")),
    zeilenName);

}  // namespace
}  // namespace lagomat
