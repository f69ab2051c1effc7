// A temporary folder for one test (POSIX, and Windows for the tests built
// for it).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace testhilfe {

// A fresh temporary folder, removed with everything in it at the end.
class TempOrdner {
 public:
#ifdef _WIN32
  TempOrdner() {
    std::random_device zufall;
    for (int versuch = 0; versuch < 100; ++versuch) {
      pfad_ = std::filesystem::temp_directory_path() / ("lagomat-test-" + std::to_string(zufall()));
      if (std::filesystem::create_directory(pfad_)) return;
    }
    throw std::runtime_error("no temporary folder");
  }
#else
  TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "lagomat-test-XXXXXX").string();
    if (!mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
    pfad_ = muster;
  }
#endif
  ~TempOrdner() {
    std::error_code egal;
    std::filesystem::remove_all(pfad_, egal);
  }
  const std::filesystem::path& pfad() const { return pfad_; }
  std::string text() const { return pfad_.string(); }

 private:
  std::filesystem::path pfad_;
};

// A file's whole content; empty when it cannot be read.
inline std::string liesDatei(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace testhilfe
