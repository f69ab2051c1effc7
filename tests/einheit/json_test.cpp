// Writing and reading JSON: byte-exact output, name matching, request bodies and
// the lenient reading of the settings file.
#include "steuerung/json.hpp"

#include <gtest/gtest.h>

#include "hilfen/zeilenname.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace lagomat::json {
namespace {

using namespace std::string_literals;

// The ends of the int64 range show that integers are written and read digit by digit: a double
// could not hold 9223372036854775807 exactly.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// ---- Writing -----------------------------------------------------------------

TEST(JsonSchreiben, ObjektWieDieOberflaecheEsErwartet) {
  // Members appear in the order of the Feld calls and without any spaces; a nested object is
  // inserted as JSON, not as a quoted string.
  const std::string text =
      Objekt()
          .Feld("einst", Objekt()
                             .Feld("server", "192.0.2.10:25565")
                             .Feld("port", std::int64_t{25565})
                             .Feld("ping", std::int64_t{100}))
          .Feld("laeuft", false)
          .Feld("meldung", "Aus")
          .Feld("verbindungen", std::int64_t{0})
          .Text();
  EXPECT_EQ(text,
            R"({"einst":{"server":"192.0.2.10:25565","port":25565,"ping":100},"laeuft":false,)"
            R"("meldung":"Aus","verbindungen":0})");
}

TEST(JsonSchreiben, WerteUndNamen) {
  EXPECT_EQ(Objekt().Text(), "{}");
  EXPECT_EQ(Objekt().Feld("a", true).Feld("b", Objekt()).Text(), R"({"a":true,"b":{}})");
  EXPECT_EQ(Objekt().Feld("min", kMin).Feld("max", kMax).Feld("neg", std::int64_t{-1}).Text(),
            R"({"min":-9223372036854775808,"max":9223372036854775807,"neg":-1})");
  EXPECT_EQ(Objekt().Feld("<a&\"b\">", std::string("x")).Text(),
            R"({"\u003ca\u0026\"b\"\u003e":"x"})");
}

// The object is its own argument, so its text has to be taken as it stood before the call. The
// inner copy therefore holds "a" alone, and "b" appears once, in the outer object.
TEST(JsonSchreiben, ObjektInSichSelbst) {
  Objekt o;
  o.Feld("a", std::int64_t{1});
  o.Feld("b", o);
  EXPECT_EQ(o.Text(), R"({"a":1,"b":{"a":1}})");
}

// The raw input bytes and the complete expected output, surrounding quotes included.
struct Escape {
  std::string ein;
  std::string aus;
};

// Test output shows just the input, in GoogleTest's escaped form, so control characters and broken
// UTF-8 stay readable.
void PrintTo(const Escape& e, std::ostream* os) { *os << testing::PrintToString(e.ein); }

class JsonZeichenkette : public testing::TestWithParam<Escape> {};

TEST_P(JsonZeichenkette, Byteweise) {
  EXPECT_EQ(Zeichenkette(GetParam().ein), GetParam().aus);
}

INSTANTIATE_TEST_SUITE_P(
    Tabelle, JsonZeichenkette,
    testing::Values(
        Escape{"", R"("")"}, Escape{"Aus", R"("Aus")"},
        Escape{"a\"b", R"("a\"b")"}, Escape{"a\\b", R"("a\\b")"}, Escape{"a/b", R"("a/b")"},
        Escape{"\n\r\t", R"("\n\r\t")"},
        Escape{"\x01\b\f\x1f", R"("\u0001\u0008\u000c\u001f")"},
        Escape{"a\0b"s, R"("a\u0000b")"}, Escape{"\x7f", "\"\x7f\""},
        Escape{"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
        Escape{"\u2028|\u2029", R"("\u2028|\u2029")"},
        // Other characters stay as UTF-8: en dash, umlaut, 4-byte, U+FFFD itself.
        Escape{"a – b", "\"a \xE2\x80\x93 b\""}, Escape{"ä😀\uFFFD", "\"ä😀\uFFFD\""},
        Escape{"\u2027\u202A", "\"\u2027\u202A\""},
        // Bad UTF-8: every offending byte becomes one \ufffd.
        Escape{"a\xFF" "b", R"("a\ufffdb")"}, Escape{"\x80", R"("\ufffd")"},
        Escape{"\xC3", R"("\ufffd")"}, Escape{"\xE2\x80", R"("\ufffd\ufffd")"},
        Escape{"\xC0\xAF", R"("\ufffd\ufffd")"},           // overlong
        Escape{"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},  // overlong
        Escape{"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        Escape{"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        Escape{"\xE2\x80\x93\xFF<", "\"\xE2\x80\x93\\ufffd\\u003c\""},
        Escape{"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"}),
    [](const auto& info) { return testhilfe::zeilenName(info.index, info.param.ein); });

// ---- Reading -----------------------------------------------------------------

// The settings as the control API and the settings file carry them.
struct Werte {
  // The defaults differ from each other and from zero and the empty string, so a field left alone
  // can be told from one that was cleared or mixed up.
  std::string server = "alt";
  std::int64_t port = 1;
  std::int64_t ping = 2;

  // Hands the readers pointers into this object, so it must outlive the table and must not be
  // moved in between. "Ping" has a capital on purpose of the tests below: a member "ping" has to
  // find it regardless of case, and error messages must use the table's spelling.
  std::array<Feld, 3> felder() { return {{{"server", &server}, {"port", &port}, {"Ping", &ping}}}; }
  bool operator==(const Werte&) const = default;
};

void PrintTo(const Werte& w, std::ostream* os) {
  *os << "{server=" << testing::PrintToString(w.server) << " port=" << w.port
      << " ping=" << w.ping << "}";
}

// The arguments go server, port, ping, whatever the order of the members in the JSON text beside
// them.
Werte mit(std::string server, std::int64_t port, std::int64_t ping) { return {server, port, ping}; }
// The untouched defaults, expected wherever a text must not change any field.
const Werte kAlt{};

// Shared by the tables for request bodies and for lenient reading, which expect different results
// for some of the same texts: after {"ping":5} a stray x is ignored in a request but spoils a
// settings file.
struct Lesefall {
  std::string text;
  Werte erwartet;
};

std::ostream& operator<<(std::ostream& os, const Lesefall& f) {
  // Deeply nested cases would fill screens: their start tells them apart.
  return os << testing::PrintToString(f.text.substr(0, 80)) << (f.text.size() > 80 ? "..." : "");
}

// Request bodies that are accepted.
class JsonAnfrage : public testing::TestWithParam<Lesefall> {};

// An empty return value means success. Every case starts from fresh defaults, so the comparison
// also shows that members missing from the text left their fields alone.
TEST_P(JsonAnfrage, Gelesen) {
  Werte w;
  EXPECT_EQ(LiesAnfrage(GetParam().text, w.felder()), "");
  EXPECT_EQ(w, GetParam().erwartet);
}

INSTANTIATE_TEST_SUITE_P(
    Tabelle, JsonAnfrage,
    testing::Values(
        Lesefall{R"({"server":"x","port":25565,"Ping":100})", mit("x", 25565, 100)},
        Lesefall{R"({"Server":"y","PORT":7,"ping":8})", mit("y", 7, 8)},
        Lesefall{R"({"ping":3})", mit("alt", 1, 3)},
        Lesefall{" \t\r\n{\"ping\":3}", mit("alt", 1, 3)},
        // Both names reach the field; members apply in order, so the last one wins.
        Lesefall{R"({"ping":1,"Ping":2})", mit("alt", 1, 2)},
        Lesefall{R"({"Ping":2,"ping":1})", mit("alt", 1, 1)},
        // Only the first value is read.
        Lesefall{R"({"Ping":5}garbage)", mit("alt", 1, 5)},
        Lesefall{R"({"Ping":5}{"x")", mit("alt", 1, 5)},
        Lesefall{"null", kAlt}, Lesefall{" null ", kAlt}, Lesefall{"nullx", kAlt},
        Lesefall{"{}", kAlt},
        // Unknown members and nested objects are ignored, whatever they hold.
        Lesefall{R"({"x":{"ping":9,"server":"innen"},"y":[1,{"port":9}],"ping":4})",
                 mit("alt", 1, 4)},
        Lesefall{R"({"pingg":9,"pin":9,"ping ":9})", kAlt},
        Lesefall{R"({"ping":null,"server":null,"port":null})", kAlt},
        Lesefall{R"({"ping":-0,"port":-25565})", mit("alt", -25565, 0)},
        Lesefall{R"({"ping":-9223372036854775808,"port":9223372036854775807})",
                 mit("alt", kMax, kMin)},
        Lesefall{R"({"server":"a\u0026b\u003c\n\"\\\/"})", mit("a&b<\n\"\\/", 1, 2)},
        Lesefall{R"({"server":"\u00e4\ud83d\ude00"})", mit("ä😀", 1, 2)},
        Lesefall{R"({"server":""})", mit("", 1, 2)},
        Lesefall{R"({"s\u0065rver":"esc"})", mit("esc", 1, 2)},
        // Bad UTF-8 inside a string is taken, each bad byte as U+FFFD.
        Lesefall{"{\"server\":\"a\xFF\xE2\x80z\"}", mit("a\uFFFD\uFFFD\uFFFDz", 1, 2)},
        // A surrogate escape without its partner is U+FFFD; a pair stays one character.
        Lesefall{R"({"Ping":33,"x":"\ud800"})", mit("alt", 1, 33)},
        Lesefall{R"({"server":"a\ud800b\udc00\ud83d\ud83d\ude00\\ud800"})",
                 mit("a\uFFFDb\uFFFD\uFFFD😀\\ud800", 1, 2)},
        Lesefall{R"({"server":"\udbff\u0041"})", mit("\uFFFDA", 1, 2)},
        // Nesting far deeper than any body needs, inside an ignored member.
        Lesefall{R"({"Ping":34,"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
                 mit("alt", 1, 34)}),
    [](const auto& info) { return testhilfe::zeilenName(info.index, info.param.text); });

// One rejected body. The empty message leaves the wording of a syntax error open; the other tables
// fix the exact text.
struct Fehlerfall {
  std::string text;
  std::string meldung;  // expected error, or "" for "any non-empty"
};

std::ostream& operator<<(std::ostream& os, const Fehlerfall& f) {
  return os << testing::PrintToString(f.text);
}

class JsonAnfrageFehler : public testing::TestWithParam<Fehlerfall> {};

// Checks the returned message alone; what a rejected body does to the fields is not pinned down
// here.
TEST_P(JsonAnfrageFehler, Abgelehnt) {
  Werte w;
  const std::string meldung = LiesAnfrage(GetParam().text, w.felder());
  if (GetParam().meldung.empty()) {
    EXPECT_NE(meldung, "");
    // Broken syntax is reported as such, even after a member of the wrong type.
    EXPECT_EQ(meldung.find("falscher Typ"), std::string::npos) << meldung;
  } else {
    EXPECT_EQ(meldung, GetParam().meldung);
  }
}

// Two cases hold both kinds of error: {"ping":"x", and {"ping":[1} give ping the wrong type and
// then break off. The syntax error has to win, so a wrong type may be reported only once the rest
// of the value has been parsed. A byte order mark and a form feed do not count as white space, and
// a line break inside a string must be escaped.
INSTANTIATE_TEST_SUITE_P(
    Syntax, JsonAnfrageFehler,
    testing::Values(Fehlerfall{"", "kein JSON-Wert"}, Fehlerfall{" \r\n\t", "kein JSON-Wert"},
                    Fehlerfall{"{", ""}, Fehlerfall{R"({"ping":1)", ""}, Fehlerfall{"nul", ""},
                    Fehlerfall{R"({"ping":})", ""}, Fehlerfall{R"({"ping":1,})", ""},
                    Fehlerfall{"{'ping':1}", ""}, Fehlerfall{R"({"ping" 1})", ""},
                    Fehlerfall{"\xEF\xBB\xBF{}", ""}, Fehlerfall{"{\"server\":\"a\nb\"}", ""},
                    Fehlerfall{R"({"server":"\x"})", ""}, Fehlerfall{R"({"ping":01})", ""},
                    Fehlerfall{R"({"ping":"x",)", ""}, Fehlerfall{R"({"ping":[1})", ""},
                    Fehlerfall{"\f{}", ""}),
    [](const auto& info) { return testhilfe::zeilenName(info.index, info.param.text); });

// These are valid JSON, so the message differs from a syntax error. An object inside an array is
// not searched for. A bare null is missing from this table because it is accepted as a body.
INSTANTIATE_TEST_SUITE_P(
    KeinObjekt, JsonAnfrageFehler,
    testing::Values(Fehlerfall{"[]", "kein Objekt"}, Fehlerfall{R"([{"ping":9}])", "kein Objekt"},
                    Fehlerfall{"5", "kein Objekt"}, Fehlerfall{R"("s")", "kein Objekt"},
                    Fehlerfall{"true", "kein Objekt"}, Fehlerfall{"-0", "kein Objekt"}),
    [](const auto& info) { return testhilfe::zeilenName(info.index, info.param.text); });

// Integers must be written without fraction or exponent, so 1.0 and 1e2 fail although their values
// are whole. 9223372036854775808 is one above the int64 maximum and is refused, not wrapped or
// clamped. The message names the field as the table spells it: "SERVER" is reported as server and
// "ping" as Ping. When two members do not fit, the first is named.
INSTANTIATE_TEST_SUITE_P(
    FalscherTyp, JsonAnfrageFehler,
    testing::Values(
        Fehlerfall{R"({"ping":1.0})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":1e2})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":1E2})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":1.5})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":-0.0})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":9223372036854775808})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":-9223372036854775809})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":18446744073709551616})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":"5"})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":true})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":[]})", "falscher Typ für Ping"},
        Fehlerfall{R"({"ping":{}})", "falscher Typ für Ping"},
        Fehlerfall{R"({"port":"","ping":true})", "falscher Typ für port"},
        Fehlerfall{R"({"server":5})", "falscher Typ für server"},
        Fehlerfall{R"({"server":false})", "falscher Typ für server"},
        Fehlerfall{R"({"server":["x"]})", "falscher Typ für server"},
        Fehlerfall{R"({"server":{"a":"x"}})", "falscher Typ für server"},
        Fehlerfall{R"({"ping":3,"SERVER":1})", "falscher Typ für server"}),
    [](const auto& info) { return testhilfe::zeilenName(info.index, info.param.text); });

// Fields whose names differ only in case: the exact name wins over the first
// case-insensitive one.
TEST(JsonNamen, GenauerNameVorGrossKlein) {
  // klein is the value expected in the field "port", gross the one in "Port". PORT matches neither
  // exactly and goes to "port", the first in the table; in the last case pORT therefore sets klein
  // to 4 and Port sets gross to 5.
  struct Fall {
    std::string text;
    std::int64_t klein, gross;
  };
  for (const Fall& f : std::vector<Fall>{{R"({"Port":1})", 0, 1},
                                         {R"({"port":2})", 2, 0},
                                         {R"({"PORT":3})", 3, 0},
                                         {R"({"pORT":4,"Port":5})", 4, 5}}) {
    std::int64_t klein = 0, gross = 0;
    // The table points at the two locals above, so both readers below write to the same variables.
    const std::array<Feld, 2> felder{{{"port", &klein}, {"Port", &gross}}};
    EXPECT_EQ(LiesAnfrage(f.text, felder), "") << f.text;
    EXPECT_EQ(klein, f.klein) << f.text;
    EXPECT_EQ(gross, f.gross) << f.text;

    // Cleared between the readers; otherwise the values from the request reader would let the
    // lenient one pass without writing anything.
    klein = gross = 0;
    LiesNachsichtig(f.text, felder);
    EXPECT_EQ(klein, f.klein) << f.text;
    EXPECT_EQ(gross, f.gross) << f.text;
  }
}

// Truth values: only true and false reach a truth field, and they reach no
// other. A request with anything else for it is refused; the settings file
// leaves that field and takes the rest.
struct Wahrheitsfall {
  std::string text;
  std::string meldung;              // LiesAnfrage's answer
  std::optional<bool> anfrage;      // the field after LiesAnfrage took it; none: left
  std::optional<bool> nachsichtig;  // the field after LiesNachsichtig; none: left
  std::int64_t zahl = 7;            // the integer field after LiesNachsichtig
};

std::ostream& operator<<(std::ostream& os, const Wahrheitsfall& f) { return os << f.text; }

class JsonWahrheit : public testing::TestWithParam<Wahrheitsfall> {};

// From either value before, so that a field left alone shows as such.
TEST_P(JsonWahrheit, NurTrueUndFalse) {
  const auto& f = GetParam();
  for (const bool vorher : {false, true}) {
    SCOPED_TRACE(vorher);
    bool an = vorher;
    std::int64_t zahl = 7;
    const std::array<Feld, 2> felder{{{"an", &an}, {"zahl", &zahl}}};
    EXPECT_EQ(LiesAnfrage(f.text, felder), f.meldung);
    if (f.meldung.empty()) {
      EXPECT_EQ(an, f.anfrage.value_or(vorher));
    }

    an = vorher;
    zahl = 7;
    LiesNachsichtig(f.text, felder);
    EXPECT_EQ(an, f.nachsichtig.value_or(vorher));
    EXPECT_EQ(zahl, f.zahl);
  }
}

constexpr std::optional<bool> kLinks;  // the field is left as it was

INSTANTIATE_TEST_SUITE_P(
    Tabelle, JsonWahrheit,
    testing::Values(
        Wahrheitsfall{R"({"an":true})", "", true, true},
        Wahrheitsfall{R"({"an":false})", "", false, false},
        Wahrheitsfall{R"({"AN":true,"zahl":3})", "", true, true, 3},
        Wahrheitsfall{R"({"an":false,"an":true})", "", true, true},
        Wahrheitsfall{R"({"an":null})", "", kLinks, kLinks},
        Wahrheitsfall{"null", "", kLinks, kLinks},
        Wahrheitsfall{R"({"x":{"an":true},"y":[false]})", "", kLinks, kLinks},
        // A number, a text or a container is no truth value.
        Wahrheitsfall{R"({"an":1,"zahl":3})", "falscher Typ für an", kLinks, kLinks, 3},
        Wahrheitsfall{R"({"an":0})", "falscher Typ für an", kLinks, kLinks},
        Wahrheitsfall{R"({"an":"true","zahl":3})", "falscher Typ für an", kLinks, kLinks, 3},
        Wahrheitsfall{R"({"an":[true]})", "falscher Typ für an", kLinks, kLinks},
        Wahrheitsfall{R"({"an":{}})", "falscher Typ für an", kLinks, kLinks},
        // And a truth value is no number.
        Wahrheitsfall{R"({"zahl":true,"an":true})", "falscher Typ für zahl", kLinks, true},
        Wahrheitsfall{R"({"zahl":false})", "falscher Typ für zahl", kLinks, kLinks},
        // A later member that does not fit leaves what the earlier one set.
        Wahrheitsfall{R"({"an":true,"an":1})", "falscher Typ für an", kLinks, true}),
    [](const auto& info) { return testhilfe::zeilenName(info.index, info.param.text); });

// ---- Lenient reading (the settings file) ------------------------------------

class JsonNachsichtig : public testing::TestWithParam<Lesefall> {};

// The lenient reader gives no message to check, so the fields alone show what it accepted.
TEST_P(JsonNachsichtig, Gelesen) {
  Werte w;
  LiesNachsichtig(GetParam().text, w.felder());
  EXPECT_EQ(w, GetParam().erwartet);
}

// Fields may change only after the whole text has proved to be one object: in {"ping":5,"port":}
// the 5 is already read, yet ping stays 2. White space may follow the object, but a form feed may
// not. Within a sound object each member stands alone: after {"ping":6,"ping":"x"} the 6 remains.
// The 3000 opening braces are broken syntax, since a brace needs a name after it, while the
// equally deep brackets close properly and ping is taken.
INSTANTIATE_TEST_SUITE_P(
    Tabelle, JsonNachsichtig,
    testing::Values(
        Lesefall{R"({"server":"s:1","port":1234,"ping":50})", mit("s:1", 1234, 50)},
        Lesefall{" \t\r\n{\"ping\":5}\r\n ", mit("alt", 1, 5)},
        Lesefall{R"({"ping":-100,"port":-1})", mit("alt", -1, -100)},
        Lesefall{R"({"x":{"ping":9},"ping":-0})", mit("alt", 1, 0)},
        // A member that does not fit leaves its field; the others are taken.
        Lesefall{R"({"ping":"5","port":7})", mit("alt", 7, 2)},
        Lesefall{R"({"ping":1.5,"server":"z"})", mit("z", 1, 2)},
        Lesefall{R"({"ping":1e2,"port":3})", mit("alt", 3, 2)},
        Lesefall{R"({"ping":9223372036854775808,"port":3})", mit("alt", 3, 2)},
        Lesefall{R"({"ping":null,"port":3,"server":null})", mit("alt", 3, 2)},
        Lesefall{R"({"ping":[1],"port":3})", mit("alt", 3, 2)},
        Lesefall{R"({"ping":{"ping":1},"port":3})", mit("alt", 3, 2)},
        Lesefall{R"({"ping":true,"server":7,"port":3})", mit("alt", 3, 2)},
        // Names occurring twice: the later member wins, unless it does not fit.
        Lesefall{R"({"ping":5,"ping":6})", mit("alt", 1, 6)},
        Lesefall{R"({"PING":5,"ping":6,"Ping":7})", mit("alt", 1, 7)},
        Lesefall{R"({"ping":6,"ping":"x"})", mit("alt", 1, 6)},
        // Anything but exactly one object changes nothing.
        Lesefall{R"({"ping":5}x)", kAlt}, Lesefall{R"({"ping":5}{})", kAlt},
        Lesefall{"{\"ping\":5}\f", kAlt}, Lesefall{"\xEF\xBB\xBF{\"ping\":5}", kAlt},
        Lesefall{R"({"ping":5)", kAlt}, Lesefall{R"({"ping":5,})", kAlt},
        Lesefall{R"({"ping":5,"port":})", kAlt}, Lesefall{"", kAlt}, Lesefall{"  ", kAlt},
        Lesefall{"null", kAlt}, Lesefall{R"([{"ping":5}])", kAlt}, Lesefall{"5", kAlt},
        Lesefall{R"("x")", kAlt},
        Lesefall{R"({"ping":35,"x":"\ud800\udfff\udfff"})", mit("alt", 1, 35)},
        Lesefall{R"({"x":[)" + std::string(3000, '{') + "}", kAlt},
        Lesefall{R"({"ping":36,"x":[)" + std::string(3000, '[') + std::string(3001, ']') + "}",
                 mit("alt", 1, 36)}),
    [](const auto& info) { return testhilfe::zeilenName(info.index, info.param.text); });

// What we write we read back unchanged, escapes included.
TEST(JsonRundreise, GeschriebenesWirdUnveraendertGelesen) {
  // Covers characters that are escaped on writing, others that stay raw UTF-8, and the empty
  // string, which has to replace the default "alt" and not be taken for a missing value.
  const std::vector<std::string> texte{"a&b", "<x>", "\u2028\u2029", "tab\tneu\n\x01",
                                       "\"q\"\\", "ä – 😀", ""};
  for (const std::string& t : texte) {
    // The port is left out on purpose of the comparison: both results must still show its default,
    // 1.
    const std::string geschrieben = Objekt().Feld("server", t).Feld("ping", std::int64_t{-7}).Text();
    // One object per reader, so neither can profit from what the other has written.
    Werte anfrage, datei;
    EXPECT_EQ(LiesAnfrage(geschrieben, anfrage.felder()), "") << geschrieben;
    LiesNachsichtig(geschrieben, datei.felder());
    EXPECT_EQ(anfrage, mit(t, 1, -7)) << geschrieben;
    EXPECT_EQ(datei, mit(t, 1, -7)) << geschrieben;
  }
  // Pins the written form as well, because the round trip would also succeed if & were written
  // unescaped.
  EXPECT_EQ(Zeichenkette("a&b"), R"("a\u0026b")");
}

}  // namespace
}  // namespace lagomat::json
