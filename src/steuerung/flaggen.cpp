// The command line, read flag by flag: "-name" or "--name", a value after "="
// or, for -ui, in the next argument; the flags end at "--", at "-" or at the
// first argument that is not a flag.
#include "steuerung/flaggen.hpp"

#include "grundlagen/dezimal.hpp"

#include <optional>
#include <string_view>

namespace lagomat {

namespace {

constexpr std::string_view kAufruf =
    "Aufruf: lagomat [Optionen]\n"
    "  -keinfenster\n"
    "    \tnur Oberflaeche starten, kein Fenster (Tests)\n"
    "  -ui int\n"
    "    \tPort der Oberflaeche (0 = frei)\n";

std::optional<bool> wahrheitswert(std::string_view s) {
  for (std::string_view ja : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == ja) return true;
  }
  for (std::string_view nein : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == nein) return false;
  }
  return std::nullopt;
}

FlaggenErgebnis fehler(const std::string& meldung) {
  FlaggenErgebnis e;
  e.ende = 2;
  e.ausgabe = meldung + "\n" + std::string(kAufruf);
  return e;
}

FlaggenErgebnis hilfe() {
  FlaggenErgebnis e;
  e.ende = 0;
  e.ausgabe = std::string(kAufruf);
  return e;
}

std::string ungueltig(std::string_view wert, std::string_view name) {
  return "Ungueltiger Wert \"" + std::string(wert) + "\" fuer -" + std::string(name);
}

// Walks the arguments; each step reads one flag or ends the walk.
class Leser {
 public:
  explicit Leser(const std::vector<std::string>& argumente) : argumente_(argumente) {}

  FlaggenErgebnis lies() {
    while (pos_ < argumente_.size() && ergebnis_.ende < 0) {
      if (!naechsteFlagge()) break;
    }
    return ergebnis_;
  }

 private:
  // Reads the flag at pos_; false when the flags are over.
  bool naechsteFlagge() {
    const std::string& arg = argumente_[pos_];
    if (arg.size() < 2 || arg[0] != '-') return false;  // "-" or a non-flag ends them
    std::size_t striche = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends them and is used up
        ++pos_;
        return false;
      }
      striche = 2;
    }
    std::string_view name = std::string_view(arg).substr(striche);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      ergebnis_ = fehler("Falsche Schreibweise der Option: " + arg);
      return false;
    }
    ++pos_;
    std::optional<std::string_view> wert;
    if (const auto gleich = name.find('='); gleich != std::string_view::npos) {
      wert = name.substr(gleich + 1);
      name = name.substr(0, gleich);
    }
    setze(name, wert);
    return true;
  }

  void setze(std::string_view name, std::optional<std::string_view> wert) {
    if (name == "keinfenster") {
      setzeKeinfenster(wert);
    } else if (name == "ui") {
      setzeUi(wert);
    } else if (name == "h" || name == "help") {
      ergebnis_ = hilfe();
    } else {
      ergebnis_ = fehler("Unbekannte Option: -" + std::string(name));
    }
  }

  // A bool flag takes a value only after "=", so "-keinfenster false" leaves
  // "false" as the first non-flag argument.
  void setzeKeinfenster(std::optional<std::string_view> wert) {
    const std::optional<bool> b = wert ? wahrheitswert(*wert) : std::optional<bool>(true);
    if (!b) {
      ergebnis_ = fehler(ungueltig(*wert, "keinfenster"));
      return;
    }
    ergebnis_.flaggen.keinfenster = *b;
  }

  // The value follows after "=" or as the next argument, whatever it looks like.
  void setzeUi(std::optional<std::string_view> wert) {
    if (!wert) {
      if (pos_ >= argumente_.size()) {
        ergebnis_ = fehler("Option braucht einen Wert: -ui");
        return;
      }
      wert = argumente_[pos_++];
    }
    const std::optional<std::int64_t> zahl = LeseDezimal(*wert);
    if (!zahl) {
      ergebnis_ = fehler(ungueltig(*wert, "ui"));
      return;
    }
    ergebnis_.flaggen.ui = *zahl;
  }

  const std::vector<std::string>& argumente_;
  std::size_t pos_ = 0;
  FlaggenErgebnis ergebnis_;
};

}  // namespace

FlaggenErgebnis ParseFlaggen(const std::vector<std::string>& argumente) {
  return Leser(argumente).lies();
}

}  // namespace lagomat
