// Test names for table rows, so that a test list says which row failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testhilfe {

// The row's number, then up to 40 of its text's letters and digits with every
// other byte as "_": readable, unique by the number, and only the characters
// GoogleTest allows in a name.
inline std::string zeilenName(std::size_t nummer, std::string_view text) {
  std::string name = (nummer < 10 ? "Nr0" : "Nr") + std::to_string(nummer);
  if (!text.empty()) name += '_';
  for (char c : text.substr(0, 40)) {
    const bool lesbar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += lesbar ? c : '_';
  }
  return name;
}

}  // namespace testhilfe
