// The command line: the flags -keinfenster and -ui.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lagomat {

struct Flaggen {
  bool keinfenster = false;
  std::int64_t ui = 0;
};

struct FlaggenErgebnis {
  Flaggen flaggen;
  int ende = -1;         // -1: go on; 0: help was asked for; 2: bad command line
  std::string ausgabe;   // for standard error when ende >= 0: message (if any) and usage
};

// Parses the arguments after the program name. A flag has one or two leading
// dashes; -ui takes its integer after "=" or as the next argument; -keinfenster
// takes a value only after "=". Parsing stops at the first argument that is not a
// flag (and after "--").
FlaggenErgebnis ParseFlaggen(const std::vector<std::string>& argumente);

}  // namespace lagomat
