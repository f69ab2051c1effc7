// A temporary folder for one test (POSIX; tests are Linux-only).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testhilfe {

// A fresh temporary folder, removed with everything in it at the end.
class TempOrdner {
 public:
  TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "lagomat-test-XXXXXX").string();
    if (!mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
    pfad_ = muster;
  }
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
