#include "steuerung/serverliste.hpp"

#include <cstdint>

namespace lagomat::serverliste {

namespace {

// NBT's tag types.
enum Typ : std::uint8_t {
  ende = 0, byte_ = 1, short_ = 2, int_ = 3, long_ = 4, float_ = 5, double_ = 6,
  byteFeld = 7, text = 8, liste = 9, verbund = 10, intFeld = 11, longFeld = 12,
};

// A cursor over the file. Every read checks what is left first, so a length
// beyond the file is a fault and never an allocation or a long loop.
class Leser {
 public:
  explicit Leser(std::string_view d) : rest_(d) {}

  bool Zahl(std::size_t breite, std::uint64_t& wert) {
    if (rest_.size() < breite) return false;
    wert = 0;
    for (std::size_t i = 0; i < breite; ++i) wert = wert << 8 | static_cast<std::uint8_t>(rest_[i]);
    rest_.remove_prefix(breite);
    return true;
  }
  bool Bytes(std::size_t n, std::string_view& teil) {
    if (rest_.size() < n) return false;
    teil = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }
  bool Ueberspringe(std::uint64_t n) {
    if (rest_.size() < n) return false;
    rest_.remove_prefix(static_cast<std::size_t>(n));
    return true;
  }
  // A length of an array or list: a signed 32-bit number, never negative.
  bool Laenge(std::uint64_t& n) {
    return Zahl(4, n) && n < 0x80000000u;
  }
  bool Text(std::string_view& t) {
    std::uint64_t n = 0;
    return Zahl(2, n) && Bytes(static_cast<std::size_t>(n), t);
  }
  std::size_t Rest() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

// The payload's size of the fixed-size types, 0 for the others.
std::size_t festeBreite(std::uint8_t typ) {
  switch (typ) {
    case byte_: return 1;
    case short_: return 2;
    case int_: case float_: return 4;
    case long_: case double_: return 8;
    default: return 0;
  }
}

// The fewest bytes one payload of `typ` can take (a list's elements need at
// least that much each, which bounds a list's length by what is left).
std::size_t kleinsteBreite(std::uint8_t typ) {
  if (auto b = festeBreite(typ)) return b;
  if (typ == text) return 2;
  if (typ == verbund) return 1;
  return 4 + (typ == liste);  // arrays: their length; a list: its type and length
}

bool ueberspringe(Leser& l, std::uint8_t typ, int tiefe);

bool ueberspringeListe(Leser& l, int tiefe) {
  std::uint64_t typ = 0, n = 0;
  if (!l.Zahl(1, typ) || !l.Laenge(n)) return false;
  if (n == 0) return true;
  if (typ == ende || typ > longFeld || n > l.Rest() / kleinsteBreite(static_cast<std::uint8_t>(typ)))
    return false;
  if (auto b = festeBreite(static_cast<std::uint8_t>(typ))) return l.Ueberspringe(n * b);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!ueberspringe(l, static_cast<std::uint8_t>(typ), tiefe)) return false;
  }
  return true;
}

bool ueberspringeVerbund(Leser& l, int tiefe) {
  for (;;) {
    std::uint64_t typ = 0;
    std::string_view name;
    if (!l.Zahl(1, typ)) return false;
    if (typ == ende) return true;
    if (!l.Text(name) || !ueberspringe(l, static_cast<std::uint8_t>(typ), tiefe)) return false;
  }
}

// Skips one payload of `typ`; false at a fault. Lists and compounds count
// towards the nesting bound.
bool ueberspringe(Leser& l, std::uint8_t typ, int tiefe) {
  if (auto b = festeBreite(typ)) return l.Ueberspringe(b);
  std::uint64_t n = 0;
  switch (typ) {
    case byteFeld: return l.Laenge(n) && l.Ueberspringe(n);
    case intFeld: return l.Laenge(n) && l.Ueberspringe(n * 4);
    case longFeld: return l.Laenge(n) && l.Ueberspringe(n * 8);
    case text: {
      std::string_view t;
      return l.Text(t);
    }
    case liste: return tiefe < maxTiefe && ueberspringeListe(l, tiefe + 1);
    case verbund: return tiefe < maxTiefe && ueberspringeVerbund(l, tiefe + 1);
    default: return false;
  }
}

// One server's compound; false at a fault. The entry is kept only when it
// has an address and its strings are sound.
bool liesServer(Leser& l, std::vector<Eintrag>& eintraege) {
  std::optional<std::string> adresse, name;
  bool heil = true;
  for (;;) {
    std::uint64_t typ = 0;
    std::string_view schluessel, wert;
    if (!l.Zahl(1, typ)) return false;
    if (typ == ende) break;
    if (!l.Text(schluessel)) return false;
    const bool gesucht = typ == text && (schluessel == "ip" || schluessel == "name");
    if (!gesucht) {
      if (!ueberspringe(l, static_cast<std::uint8_t>(typ), 2)) return false;
      continue;
    }
    if (!l.Text(wert)) return false;
    auto utf8 = AusModifiziertemUtf8(wert);
    heil = heil && utf8.has_value();
    (schluessel == "ip" ? adresse : name) = std::move(utf8);
  }
  if (heil && adresse && !adresse->empty()) {
    eintraege.push_back({name ? OhneFormatcodes(*name) : std::string(), std::move(*adresse)});
  }
  return true;
}

// The list "servers": compounds, read until the list ends, a fault or the bound.
void liesServerliste(Leser& l, std::vector<Eintrag>& eintraege) {
  std::uint64_t typ = 0, n = 0;
  if (!l.Zahl(1, typ) || !l.Laenge(n) || (n > 0 && typ != verbund)) return;
  for (std::uint64_t i = 0; i < n && eintraege.size() < maxEintraege; ++i) {
    if (!liesServer(l, eintraege)) return;
  }
}

void haengeAn(std::string& aus, std::uint32_t zeichen) {
  if (zeichen < 0x80) {
    aus += static_cast<char>(zeichen);
  } else if (zeichen < 0x800) {
    aus += static_cast<char>(0xC0 | zeichen >> 6);
    aus += static_cast<char>(0x80 | (zeichen & 0x3F));
  } else if (zeichen < 0x10000) {
    aus += static_cast<char>(0xE0 | zeichen >> 12);
    aus += static_cast<char>(0x80 | (zeichen >> 6 & 0x3F));
    aus += static_cast<char>(0x80 | (zeichen & 0x3F));
  } else {
    aus += static_cast<char>(0xF0 | zeichen >> 18);
    aus += static_cast<char>(0x80 | (zeichen >> 12 & 0x3F));
    aus += static_cast<char>(0x80 | (zeichen >> 6 & 0x3F));
    aus += static_cast<char>(0x80 | (zeichen & 0x3F));
  }
}

// The next UTF-16 unit of modified UTF-8 at `i`, as Java's reader takes it
// (one, two or three bytes); nothing at a malformed sequence.
std::optional<std::uint32_t> naechsteEinheit(std::string_view t, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(t[k]); };
  const auto folge = [&](std::size_t k) { return k < t.size() && (b(k) & 0xC0) == 0x80; };
  const std::uint8_t c = b(i);
  if (c < 0x80) {
    i += 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && folge(i + 1)) {
    const std::uint32_t e = (c & 0x1Fu) << 6 | (b(i + 1) & 0x3Fu);
    i += 2;
    return e;
  }
  if ((c & 0xF0) == 0xE0 && folge(i + 1) && folge(i + 2)) {
    const std::uint32_t e = (c & 0x0Fu) << 12 | (b(i + 1) & 0x3Fu) << 6 | (b(i + 2) & 0x3Fu);
    i += 3;
    return e;
  }
  return std::nullopt;
}

bool hoch(std::uint32_t e) { return e >= 0xD800 && e <= 0xDBFF; }
bool tief(std::uint32_t e) { return e >= 0xDC00 && e <= 0xDFFF; }

}  // namespace

// A surrogate without its partner has no UTF-8 form: it becomes U+FFFD, as a
// Java string that holds one would show it.
std::optional<std::string> AusModifiziertemUtf8(std::string_view t) {
  std::string aus;
  aus.reserve(t.size());
  std::uint32_t vorige = 0;  // a high surrogate waiting for its partner; 0: none
  for (std::size_t i = 0; i < t.size();) {
    const auto e = naechsteEinheit(t, i);
    if (!e) return std::nullopt;
    if (vorige != 0 && tief(*e)) {
      haengeAn(aus, 0x10000 + ((vorige - 0xD800) << 10) + (*e - 0xDC00));
      vorige = 0;
      continue;
    }
    if (vorige != 0) haengeAn(aus, 0xFFFD);
    vorige = hoch(*e) ? *e : 0;
    if (vorige == 0) haengeAn(aus, tief(*e) ? 0xFFFD : *e);
  }
  if (vorige != 0) haengeAn(aus, 0xFFFD);
  return aus;
}

std::string OhneFormatcodes(std::string_view name) {
  constexpr std::string_view paragraf = "\xC2\xA7";
  const auto laenge = [](unsigned char c) -> std::size_t {
    return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  };
  std::string aus;
  for (std::size_t i = 0; i < name.size();) {
    if (name.substr(i, 2) != paragraf) {
      aus += name[i++];
      continue;
    }
    i += 2;
    if (i < name.size()) i += laenge(static_cast<unsigned char>(name[i]));
  }
  return aus;
}

// The root: a named compound. Of its tags only the first list "servers" is
// read; the tags before it are skipped, those after it not looked at.
std::vector<Eintrag> LiesServerDat(std::string_view datei) {
  std::vector<Eintrag> eintraege;
  Leser l(datei);
  std::uint64_t typ = 0;
  std::string_view name;
  if (!l.Zahl(1, typ) || typ != verbund || !l.Text(name)) return eintraege;
  for (;;) {
    if (!l.Zahl(1, typ) || typ == ende || !l.Text(name)) return eintraege;
    if (typ == liste && name == "servers") {
      liesServerliste(l, eintraege);
      return eintraege;
    }
    if (!ueberspringe(l, static_cast<std::uint8_t>(typ), 1)) return eintraege;
  }
}

}  // namespace lagomat::serverliste
