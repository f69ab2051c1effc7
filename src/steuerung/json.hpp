// Reading and writing JSON by the program's rules.
//
// Writing: members in the order given, no whitespace, integers in plain decimal,
// "<", ">", "&", U+2028 and U+2029 escaped, every other character as UTF-8.
// Reading: member names match exactly or else without regard to case, unknown
// members are ignored, absent members leave their field as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace lagomat::json {

// A field that reading may fill: a text, a signed 64-bit integer or a truth
// value. Each takes only its own JSON type: a number is no truth value, and
// true or false no number.
struct Feld {
  std::string_view name;
  std::variant<std::string*, std::int64_t*, bool*> ziel;
};

// Request bodies: reads the first JSON value of `text` only (whatever follows is
// never looked at) into `felder`. The value must be an object or null; a member of
// the wrong type (a string for a number, a fraction or exponent for an integer, a
// number beyond the signed 64-bit range, a number for a truth value or the other
// way round) is an error. A null member leaves its field.
// Gives the empty text on success, else a description of the error; on an error the
// fields may hold part of the input, so callers decode into a fresh record.
std::string LiesAnfrage(std::string_view text, std::span<const Feld> felder);

// Stored files: the whole text must be one JSON value with only whitespace around
// it, else nothing changes; a value other than an object changes nothing; a member
// whose value does not fit its field (or is null) leaves that field and the others
// are still taken; when a name occurs twice the later member wins.
void LiesNachsichtig(std::string_view text, std::span<const Feld> felder);

// A JSON string literal, quotes included.
std::string Zeichenkette(std::string_view text);

// Builds one compact JSON object; members appear in the order they are added.
class Objekt {
 public:
  Objekt& Feld(std::string_view name, std::string_view text);
  Objekt& Feld(std::string_view name, const char* text) { return Feld(name, std::string_view(text)); }
  Objekt& Feld(std::string_view name, std::int64_t zahl);
  Objekt& Feld(std::string_view name, bool wahr);
  Objekt& Feld(std::string_view name, const Objekt& inneres);
  // An array of integers, each none written as null.
  Objekt& Feld(std::string_view name, std::span<const std::optional<std::int64_t>> reihe);
  Objekt& Null(std::string_view name);
  std::string Text() const;

 private:
  void name(std::string_view n);
  std::string inhalt_;
};

}  // namespace lagomat::json
