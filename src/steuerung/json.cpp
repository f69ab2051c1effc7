// Reading and writing JSON; see json.hpp for the rules.
//
// Reading goes through Boost.JSON's basic_parser with a handler of our own: it
// sees every member in order and gets numbers together with their text, so it can
// tell an integer from a fraction and lets the later of two equal names win
// without building a document first.
#include "steuerung/json.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace lagomat::json {

namespace {

// ---- UTF-8 -----------------------------------------------------------------

constexpr std::string_view kErsatzzeichen = "\xEF\xBF\xBD";  // U+FFFD

bool istFolgebyte(unsigned char b, unsigned char von = 0x80, unsigned char bis = 0xBF) {
  return b >= von && b <= bis;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there does
// not start one (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8Laenge(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  const unsigned char b = byte(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return istFolgebyte(byte(1)) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned char von = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned char bis = b == 0xED ? 0x9F : 0xBF;
    return istFolgebyte(byte(1), von, bis) && istFolgebyte(byte(2)) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned char von = b == 0xF0 ? 0x90 : 0x80;
    const unsigned char bis = b == 0xF4 ? 0x8F : 0xBF;
    return istFolgebyte(byte(1), von, bis) && istFolgebyte(byte(2)) && istFolgebyte(byte(3)) ? 4
                                                                                            : 0;
  }
  return 0;
}

// Replaces every byte that is not part of well-formed UTF-8 by U+FFFD, one each.
std::string gueltigesUtf8(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8Laenge(s, i);
    if (n == 0) {
      aus += kErsatzzeichen;
      ++i;
    } else {
      aus.append(s, i, n);
      i += n;
    }
  }
  return aus;
}

// ---- Writing -----------------------------------------------------------------

void schreibeUnicodeEscape(std::string& aus, unsigned wert) {
  static constexpr char kHex[] = "0123456789abcdef";
  aus += "\\u";
  for (int schiebe = 12; schiebe >= 0; schiebe -= 4) aus += kHex[(wert >> schiebe) & 0xF];
}

// The bytes that JSON and safe embedding in HTML leave alone: printable ASCII
// but for the quote, the backslash and the three that HTML reads as markup.
constexpr std::array<bool, 256> kBleibt = [] {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) t[b] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

// Whether a byte stays as it is; a table, as every status answer asks it for
// every byte of its texts.
bool bleibtWieEsIst(char c) { return kBleibt[static_cast<unsigned char>(c)]; }

// One ASCII byte, escaped where JSON or safe embedding in HTML demands it.
void schreibeAscii(std::string& aus, char c) {
  switch (c) {
    case '"': aus += "\\\""; return;
    case '\\': aus += "\\\\"; return;
    case '\n': aus += "\\n"; return;
    case '\r': aus += "\\r"; return;
    case '\t': aus += "\\t"; return;
    case '<':
    case '>':
    case '&': schreibeUnicodeEscape(aus, static_cast<unsigned char>(c)); return;
    default: break;
  }
  if (static_cast<unsigned char>(c) < 0x20) {
    schreibeUnicodeEscape(aus, static_cast<unsigned char>(c));  // \b and \f included
  } else {
    aus += c;
  }
}

// ---- Reading -----------------------------------------------------------------

bool gleichOhneGrossKlein(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto klein = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (klein(a[i]) != klein(b[i])) return false;
  }
  return true;
}

// The field a member name reaches: the exact name first, else the first that
// differs only in ASCII case.
std::optional<std::size_t> sucheFeld(std::span<const Feld> felder, std::string_view name) {
  for (std::size_t i = 0; i < felder.size(); ++i) {
    if (felder[i].name == name) return i;
  }
  for (std::size_t i = 0; i < felder.size(); ++i) {
    if (gleichOhneGrossKlein(felder[i].name, name)) return i;
  }
  return std::nullopt;
}

// A value read for a field; applied only once the whole input has been read.
struct Zuweisung {
  std::size_t feld;
  std::variant<std::string, std::int64_t, bool> wert;
};

// Handler for boost::json::basic_parser. Looks at the members of the outermost
// object only (depth 1); everything nested deeper is parsed and ignored.
class Leser {
 public:
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

  enum class Wurzel { keine, objekt, null, anderes };

  explicit Leser(std::span<const Feld> felder) : felder_(felder) {}

  Wurzel wurzel() const { return wurzel_; }
  const std::vector<Zuweisung>& zuweisungen() const { return zuweisungen_; }
  // The first member whose value did not fit its field, as a message.
  const std::string& typfehler() const { return typfehler_; }

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) { return beginne(Wurzel::objekt); }
  bool on_object_end(std::size_t, error_code&) { return ende(); }
  bool on_array_begin(error_code&) { return beginne(Wurzel::anderes); }
  bool on_array_end(std::size_t, error_code&) { return ende(); }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (inWurzelobjekt()) puffer_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (!inWurzelobjekt()) return true;
    puffer_.append(s.data(), s.size());
    feld_ = sucheFeld(felder_, puffer_);
    puffer_.clear();
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (inWurzelobjekt() && feld_) puffer_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    if (!wertFuerFeld()) return true;
    puffer_.append(s.data(), s.size());
    if (passt<std::string>(*feld_)) {
      setze(gueltigesUtf8(puffer_));
    } else {
      passtNicht();
    }
    puffer_.clear();
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    if (inWurzelobjekt() && feld_) zahltext_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) { return ganzzahl(i); }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return ganzzahl(std::nullopt);
    }
    return ganzzahl(static_cast<std::int64_t>(u));
  }
  // Boost 1.81 hands "-0" to on_int64; should another version report it as a
  // double, it is still an integer as written: minus zero counts as 0.
  bool on_double(double, string_view s, error_code&) {
    zahltext_.append(s.data(), s.size());
    return ganzzahl(zahltext_ == "-0" ? std::optional<std::int64_t>(0) : std::nullopt);
  }

  bool on_bool(bool b, error_code&) {
    if (!wertFuerFeld()) return true;
    if (passt<bool>(*feld_)) {
      setze(b);
    } else {
      passtNicht();
    }
    return true;
  }
  bool on_null(error_code&) {
    if (tiefe_ == 0) wurzel_ = Wurzel::null;
    feld_.reset();  // a null member leaves its field
    return true;
  }

  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  bool inWurzelobjekt() const { return wurzel_ == Wurzel::objekt && tiefe_ == 1; }
  // Whether the field takes values of type `T`.
  template <class T>
  bool passt(std::size_t feld) const {
    return std::holds_alternative<T*>(felder_[feld].ziel);
  }

  // A scalar value arrives; notes the top-level kind and tells whether it is
  // the value of a member that reaches a field.
  bool wertFuerFeld() {
    if (tiefe_ == 0) wurzel_ = Wurzel::anderes;
    return inWurzelobjekt() && feld_;
  }

  bool beginne(Wurzel art) {
    if (tiefe_ == 0) {
      wurzel_ = art;
    } else if (inWurzelobjekt() && feld_) {
      passtNicht();  // an array or object fits no field
    }
    ++tiefe_;
    return true;
  }

  bool ende() {
    --tiefe_;
    return true;
  }

  // A number arrives: `wert` is empty when it is no integer in the int64 range.
  bool ganzzahl(std::optional<std::int64_t> wert) {
    if (wertFuerFeld()) {
      if (wert && passt<std::int64_t>(*feld_)) {
        setze(*wert);
      } else {
        passtNicht();
      }
    }
    zahltext_.clear();
    return true;
  }

  void setze(std::variant<std::string, std::int64_t, bool> wert) {
    zuweisungen_.push_back({*feld_, std::move(wert)});
    feld_.reset();
  }

  void passtNicht() {
    if (typfehler_.empty()) typfehler_ = "falscher Typ für " + std::string(felder_[*feld_].name);
    feld_.reset();
  }

  std::span<const Feld> felder_;
  Wurzel wurzel_ = Wurzel::keine;
  std::size_t tiefe_ = 0;
  std::optional<std::size_t> feld_;  // field reached by the current member
  std::string puffer_;               // key or string read so far
  std::string zahltext_;             // number text read so far
  std::vector<Zuweisung> zuweisungen_;
  std::string typfehler_;
};

using Parser = boost::json::basic_parser<Leser>;

boost::json::parse_options optionen() {
  boost::json::parse_options opt;
  // Bad UTF-8 inside strings is no error: a browser or an old settings file may
  // send it, and losing one character beats refusing the whole body. Leser turns
  // it into U+FFFD.
  opt.allow_invalid_utf8 = true;
  // A generous nesting limit that still refuses absurd depths. The parser recurses
  // per level; this depth stays well inside a thread's stack.
  opt.max_depth = 10000;
  return opt;
}

std::optional<std::uint32_t> hexEscape(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  std::uint32_t wert = 0;
  auto [ende, fehler] = std::from_chars(text.data() + i + 2, text.data() + i + 6, wert, 16);
  if (fehler != std::errc{} || ende != text.data() + i + 6) return std::nullopt;
  return wert;
}

// The parser refuses a UTF-16 surrogate escape without its partner; such an
// escape stands for no character, so it is read as U+FFFD: it becomes "\ufffd". The text keeps
// its length, so the parser's offsets still fit the original.
std::string ohneEinzelneSurrogate(std::string_view text) {
  std::string aus(text);
  bool inText = false;
  for (std::size_t i = 0; i < aus.size();) {
    if (!inText || aus[i] != '\\') {
      if (aus[i] == '"') inText = !inText;
      ++i;
      continue;
    }
    auto wert = hexEscape(aus, i);
    if (!wert) {
      i += 2;  // a one-letter escape, or a broken one the parser reports
      continue;
    }
    auto partner = hexEscape(aus, i + 6);
    if (*wert >= 0xD800 && *wert <= 0xDBFF && partner && *partner >= 0xDC00 && *partner <= 0xDFFF) {
      i += 12;
      continue;
    }
    if (*wert >= 0xD800 && *wert <= 0xDFFF) aus.replace(i, 6, "\\ufffd");
    i += 6;
  }
  return aus;
}

bool nurLeerraum(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void uebernimm(const Leser& leser, std::span<const Feld> felder) {
  for (const Zuweisung& z : leser.zuweisungen()) {
    std::visit(
        [&](auto* ziel) {
          using Ziel = std::remove_pointer_t<decltype(ziel)>;
          *ziel = std::get<Ziel>(z.wert);
        },
        felder[z.feld].ziel);
  }
}

}  // namespace

std::string LiesAnfrage(std::string_view roh, std::span<const Feld> felder) {
  if (nurLeerraum(roh)) return "kein JSON-Wert";
  const std::string text = ohneEinzelneSurrogate(roh);
  Parser parser(optionen(), felder);
  boost::json::error_code fehler;
  // With more=false the parser stops after the first value and leaves the rest.
  parser.write_some(false, text.data(), text.size(), fehler);
  if (fehler == boost::json::error::incomplete) return "unvollständiger JSON-Wert";
  if (fehler) return "ungültiges JSON";
  const Leser& leser = parser.handler();
  if (leser.wurzel() == Leser::Wurzel::null) return "";
  if (leser.wurzel() != Leser::Wurzel::objekt) return "kein Objekt";
  if (!leser.typfehler().empty()) return leser.typfehler();
  uebernimm(leser, felder);
  return "";
}

void LiesNachsichtig(std::string_view roh, std::span<const Feld> felder) {
  if (roh.empty()) return;
  const std::string text = ohneEinzelneSurrogate(roh);
  Parser parser(optionen(), felder);
  boost::json::error_code fehler;
  const std::size_t gelesen = parser.write_some(false, text.data(), text.size(), fehler);
  if (fehler || gelesen != text.size()) return;  // not exactly one value
  const Leser& leser = parser.handler();
  if (leser.wurzel() == Leser::Wurzel::objekt) uebernimm(leser, felder);
}

namespace {

// `text` as a JSON string, appended to `aus`.
void schreibeZeichenkette(std::string& aus, std::string_view text) {
  aus += '"';
  for (std::size_t i = 0; i < text.size();) {
    // A run of bytes that stay as they are goes out in one piece.
    const std::size_t lauf = std::find_if_not(text.begin() + i, text.end(), bleibtWieEsIst) - text.begin();
    aus.append(text.substr(i, lauf - i));
    i = lauf;
    if (i == text.size()) break;
    const std::size_t n = utf8Laenge(text, i);
    const std::string_view zeichen = text.substr(i, n);
    if (n == 0) {
      schreibeUnicodeEscape(aus, 0xFFFD);  // one per bad byte, so the output is valid UTF-8
      ++i;
      continue;
    }
    if (n == 1) {
      schreibeAscii(aus, text[i]);
    } else if (zeichen == "\xE2\x80\xA8" || zeichen == "\xE2\x80\xA9") {
      // Line and paragraph separator: valid JSON, but they end a JavaScript line.
      schreibeUnicodeEscape(aus, zeichen.back() == '\xA8' ? 0x2028 : 0x2029);
    } else {
      aus += zeichen;
    }
    i += n;
  }
  aus += '"';
}

}  // namespace

std::string Zeichenkette(std::string_view text) {
  std::string aus;
  aus.reserve(text.size() + 2);
  schreibeZeichenkette(aus, text);
  return aus;
}

// Names and texts are written into the object's own text, without a string
// of their own in between.
void Objekt::name(std::string_view n) {
  if (!inhalt_.empty()) inhalt_ += ',';
  schreibeZeichenkette(inhalt_, n);
  inhalt_ += ':';
}

Objekt& Objekt::Feld(std::string_view n, std::string_view text) {
  name(n);
  schreibeZeichenkette(inhalt_, text);
  return *this;
}

Objekt& Objekt::Feld(std::string_view n, std::int64_t zahl) {
  name(n);
  inhalt_ += std::to_string(zahl);
  return *this;
}

Objekt& Objekt::Feld(std::string_view n, bool wahr) {
  name(n);
  inhalt_ += wahr ? "true" : "false";
  return *this;
}

Objekt& Objekt::Feld(std::string_view n, const Objekt& inneres) {
  std::string wert = inneres.Text();  // first, in case `inneres` is this object
  name(n);
  inhalt_ += wert;
  return *this;
}

Objekt& Objekt::Feld(std::string_view n, std::span<const std::optional<std::int64_t>> reihe) {
  name(n);
  inhalt_ += '[';
  for (std::size_t i = 0; i < reihe.size(); ++i) {
    if (i > 0) inhalt_ += ',';
    inhalt_ += reihe[i] ? std::to_string(*reihe[i]) : "null";
  }
  inhalt_ += ']';
  return *this;
}

Objekt& Objekt::Null(std::string_view n) {
  name(n);
  inhalt_ += "null";
  return *this;
}

std::string Objekt::Text() const { return "{" + inhalt_ + "}"; }

}  // namespace lagomat::json
