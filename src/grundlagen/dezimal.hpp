// Reading a decimal integer as the user wrote it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lagomat {

// Plain decimal with an optional "+" or "-", within the signed 64-bit range;
// nothing for any other text (hex, blanks, underscores, an empty text).
inline std::optional<std::int64_t> LeseDezimal(std::string_view text) {
  std::string_view ziffern = text;
  if (!ziffern.empty() && (ziffern.front() == '+' || ziffern.front() == '-')) ziffern.remove_prefix(1);
  if (ziffern.empty() ||
      !std::all_of(ziffern.begin(), ziffern.end(), [](char z) { return z >= '0' && z <= '9'; }))
    return std::nullopt;
  // from_chars takes a '-' but no '+'; with '-' it also reaches the int64 minimum.
  std::string_view lesbar = text.front() == '+' ? ziffern : text;
  std::int64_t wert = 0;
  auto [ende, fehler] = std::from_chars(lesbar.data(), lesbar.data() + lesbar.size(), wert);
  if (fehler != std::errc{} || ende != lesbar.data() + lesbar.size()) return std::nullopt;
  return wert;
}

}  // namespace lagomat
