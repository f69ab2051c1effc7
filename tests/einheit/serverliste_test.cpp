/*
 * Builds server list files byte by byte with the Nbt helper, hands them to LiesServerDat and
 * compares the entries that come back. The tests move from a well-formed file through cuts and
 * false lengths to deep nesting and too many entries. Text decoding and the removal of format
 * codes are also tested on their own, through AusModifiziertemUtf8 and OhneFormatcodes.
 */
#include "steuerung/serverliste.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hilfen/nbt.hpp"

namespace lagomat::serverliste {

// Stands outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, in the namespace of the type.
void PrintTo(const Eintrag& e, std::ostream* os) { *os << "{" << e.name << ", " << e.adresse << "}"; }

namespace {

using testhilfe::Nbt;

TEST(Serverliste, LiestDieEintraegeInDerReihenfolgeDerDateiUndUeberspringtAnderes) {
  Nbt n;
  // Tags before the list must be skipped by their exact size: four bytes for type 3, a length and
  // that many bytes for type 7.
  n.kopf().tag(3, "version").u32(3).tag(7, "daten").u32(3).u8(1).u8(2).u8(3);
  // An array of type 12 holds eight-byte numbers, so its one element is written as two u32; the
  // last u8(0) closes "anderes".
  n.tag(10, "anderes").tag(9, "leer").u8(0).u32(0).tag(12, "l").u32(1).u32(0).u32(9).u8(0);
  // The count of 3 includes the entry without an address, though only two come back.
  n.serverListe(3).server("Erster", "a.example:25566");
  // No address: left out; one without a name is kept with an empty one.
  n.textTag("name", "ohne").u8(0);
  n.textTag("ip", "b.example").u8(0);
  n.u8(0);
  EXPECT_EQ(LiesServerDat(n.b),
            (std::vector<Eintrag>{{"Erster", "a.example:25566"}, {"", "b.example"}}));
}

TEST(Serverliste, NamenAusModifiziertemUtf8OhneFormatcodes) {
  const std::string nul = "\xC0\x80";
  // ED A0 BD is D83D and ED B8 80 is DE00: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  const std::string emoji = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600 as two surrogates
  // The literal is split before the 6, which would otherwise be read as another digit of the hex
  // escape.
  const auto e = LiesServerDat(testhilfe::serverDat({{"\xC2\xA7" "6Mein \xC2\xA7lServer" + nul + emoji, "x.example"}}));
  ASSERT_EQ(e.size(), 1u);
  // The length is given because the text holds a NUL: 11 characters, the NUL and 4 bytes of emoji
  // make 16.
  EXPECT_EQ(e[0].name, std::string("Mein Server\0\xF0\x9F\x98\x80", 16));
}

TEST(Serverliste, ModifiziertesUtf8) {
  // No value in `aus` means the whole text is refused; a lone surrogate is no such case and
  // becomes U+FFFD.
  struct Fall {
    std::string ein;
    std::optional<std::string> aus;
  };
  const std::vector<Fall> faelle{
      {"abc", "abc"},
      {"\xC0\x80", std::string(1, '\0')},
      {std::string(1, '\0'), std::string(1, '\0')},  // Java's reader takes a bare NUL too
      {"\xC3\xA4\xE2\x80\x93", "ä–"},
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\xBDx", "\xEF\xBF\xBDx"},                 // a high surrogate alone
      {"\xED\xB8\x80", "\xEF\xBF\xBD"},                   // a low surrogate alone
      {"\xED\xA0\xBD\xED\xA0\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", std::nullopt},                 // four-byte forms are not modified UTF-8
      {"\xC3", std::nullopt},
      {"\xE2\x80", std::nullopt},
      {"\x80", std::nullopt},
      {"\xC3x", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(AusModifiziertemUtf8(f.ein), f.aus) << f.ein;
}

TEST(Serverliste, Formatcodes) {
  // The sign C2 A7 goes together with the character after it. In the doubled case the second sign
  // is that character, so the "a" stays.
  const std::vector<std::pair<std::string, std::string>> faelle{
      {"\xC2\xA7" "aGr\xC2\xA7rün", "Grün"},
      {"Ende\xC2\xA7", "Ende"},
      {"\xC2\xA7\xC2\xA7" "a", "a"},
      {"\xC2\xA7\xC3\xA4x", "x"},  // the code character is a whole character
      {"\xC2\xA7\xF0\x9F\x98\x80x", "x"},
      {"ohne", "ohne"},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(OhneFormatcodes(ein), aus) << ein;
}

// Cut after every byte: exactly the entries whose compound was whole.
TEST(Serverliste, AbgeschnittenBeiJedemByte) {
  Nbt n;
  n.kopf().serverListe(3).server("Eins", "1.example").server("Zwei", "2.example").server("Drei", "3.example");
  n.u8(0);
  const std::vector<Eintrag> alle{{"Eins", "1.example"}, {"Zwei", "2.example"}, {"Drei", "3.example"}};
  for (std::size_t k = 0; k <= n.b.size(); ++k) {
    // Counts the entries that end at or before the cut, so a cut right behind an entry includes
    // it.
    std::size_t ganz = 0;
    while (ganz < n.enden.size() && n.enden[ganz] <= k) ++ganz;
    EXPECT_EQ(LiesServerDat(std::string_view(n.b).substr(0, k)),
              std::vector<Eintrag>(alle.begin(), alle.begin() + static_cast<std::ptrdiff_t>(ganz)))
        << "after " << k << " bytes";
  }
}

// Malformed files: what was whole before the fault, or nothing.
TEST(Serverliste, FehlerhafteDateien) {
  // Announces two servers but writes one, so what a case appends lands inside the second server's
  // compound.
  const auto davor = [] {
    Nbt n;
    n.kopf().serverListe(2).server("Gut", "gut.example");
    return n;
  };
  struct Fall {
    const char* was;
    std::string datei;
    std::vector<Eintrag> erwartet;
  };
  std::vector<Fall> faelle;
  faelle.push_back({"leer", "", {}});
  faelle.push_back({"Wurzel kein Verbund", Nbt().tag(9, "").u8(10).u32(0).b, {}});
  faelle.push_back({"servers eine Liste von Texten", Nbt().kopf().tag(9, "servers").u8(8).u32(1).text("x").b, {}});
  faelle.push_back({"servers kein Liste", Nbt().kopf().textTag("servers", "x").schluss().b, {}});
  // Type ids end at 12; the size of an unknown one cannot be told, so nothing behind it can be
  // reached.
  faelle.push_back({"unbekannter Typ vor der Liste", Nbt().kopf().tag(13, "x").u8(0).b, {}});
  faelle.push_back({"unbekannter Typ im Eintrag", davor().tag(13, "x").u8(0).b, {{"Gut", "gut.example"}}});
  faelle.push_back({"ip als Zahl", davor().tag(3, "ip").u32(1).u8(0).u8(0).b, {{"Gut", "gut.example"}}});
  faelle.push_back({"kaputter Text im Eintrag", davor().textTag("ip", "\xF0\x9F\x98\x80").u8(0).u8(0).b,
                    {{"Gut", "gut.example"}}});
  faelle.push_back({"Textlaenge hinter dem Ende", davor().tag(8, "ip").u16(0xFFFF).b, {{"Gut", "gut.example"}}});
  faelle.push_back({"riesiges Bytefeld", davor().tag(7, "x").u32(0x7FFFFFFF).b, {{"Gut", "gut.example"}}});
  // Lengths are signed 32-bit numbers, so this one reads as -1.
  faelle.push_back({"negative Laenge", davor().tag(11, "x").u32(0xFFFFFFFF).b, {{"Gut", "gut.example"}}});
  // At four bytes each this claims 8589934588 bytes, a product that would wrap to -4 in 32 bits.
  faelle.push_back({"riesige Liste von Zahlen", davor().tag(9, "x").u8(4).u32(0x7FFFFFFF).b, {{"Gut", "gut.example"}}});
  faelle.push_back({"riesige Liste von Verbunden", davor().tag(9, "x").u8(10).u32(0x7FFFFFFF).u8(0).b,
                    {{"Gut", "gut.example"}}});
  faelle.push_back({"Liste von Enden, nicht leer", davor().tag(9, "x").u8(0).u32(5).b, {{"Gut", "gut.example"}}});
  faelle.push_back({"riesige Serverliste", Nbt().kopf().serverListe(0x7FFFFFFF).server("A", "a").b, {{"A", "a"}}});
  for (const auto& f : faelle) EXPECT_EQ(LiesServerDat(f.datei), f.erwartet) << f.was;
}

// Nesting beyond the bound is a fault and no deep recursion; within it, it is
// skipped like any other tag.
TEST(Serverliste, Verschachtelung) {
  const auto verschachtelt = [](int tiefe) {
    Nbt n;
    n.kopf().tag(9, "tief");
    // With the tag before and the empty list after the loop this gives `tiefe` lists: for 3, two
    // rounds and the innermost.
    for (int i = 1; i < tiefe; ++i) n.u8(9).u32(1);
    n.u8(0).u32(0);
    n.serverListe(1).server("Danach", "danach.example");
    return n.u8(0).b;
  };
  // Finding the entry behind the nesting shows that the skipping stopped at the right byte.
  EXPECT_EQ(LiesServerDat(verschachtelt(20)), (std::vector<Eintrag>{{"Danach", "danach.example"}}));
  EXPECT_TRUE(LiesServerDat(verschachtelt(maxTiefe + 1)).empty());
  EXPECT_TRUE(LiesServerDat(verschachtelt(100000)).empty());
  // Compounds within a server's compound count too.
  Nbt n;
  // The address is already read here, but the compound never closes, so the entry must not appear.
  n.kopf().serverListe(1).textTag("ip", "x");
  for (int i = 0; i < 100000; ++i) n.tag(10, "v");
  EXPECT_TRUE(LiesServerDat(n.b).empty());
}

TEST(Serverliste, HoechstensSovieleEintraege) {
  Nbt n;
  const std::uint32_t viele = maxEintraege + 500;
  n.kopf().serverListe(viele);
  for (std::uint32_t i = 0; i < viele; ++i) n.server("S", std::to_string(i) + ".example");
  const auto e = LiesServerDat(n.u8(0).b);
  ASSERT_EQ(e.size(), maxEintraege);
  // The names count up from 0, so this last one shows that the first entries are kept and the
  // surplus is dropped.
  EXPECT_EQ(e.back().adresse, std::to_string(maxEintraege - 1) + ".example");
}

}  // namespace
}  // namespace lagomat::serverliste
