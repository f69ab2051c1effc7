// The decimal reader that the command line and the server text share. The
// callers' own tests keep one row each that shows they use it.
#include "grundlagen/dezimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lagomat {
namespace {

TEST(LeseDezimal, NurDezimalMitVorzeichenImInt64Bereich) {
  struct Fall { std::string text; std::optional<std::int64_t> wert; };
  for (const auto& f : std::vector<Fall>{
           {"0", 0}, {"7", 7}, {"25565", 25565}, {"-1", -1}, {"+7", 7}, {"-0", 0}, {"007", 7},
           {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
           {"+9223372036854775807", INT64_MAX},
           {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
           {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
           {"+-5", std::nullopt}, {"--5", std::nullopt}, {"abc", std::nullopt},
           {"0x10", std::nullopt}, {"1_000", std::nullopt}, {"1.0", std::nullopt},
           {"1e3", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt},
           {std::string("5\0", 2), std::nullopt},
       }) {
    EXPECT_EQ(LeseDezimal(f.text), f.wert) << '"' << f.text << '"';
  }
}

}  // namespace
}  // namespace lagomat
