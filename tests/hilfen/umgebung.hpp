// Sets environment variables (UTF-8) for one test and restores them
// afterwards; on Windows through the system's own environment, which the
// platform layer reads.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plattform/plattform.hpp"

namespace testhilfe {

class Umgebung {
 public:
  Umgebung() = default;
  Umgebung(const Umgebung&) = delete;
  Umgebung& operator=(const Umgebung&) = delete;
  ~Umgebung() {
    for (auto it = alte_.rbegin(); it != alte_.rend(); ++it) setzeRoh(it->first, it->second);
  }

  // Sets `name` to `wert`; nothing unsets it.
  void setze(const std::string& name, const std::optional<std::string>& wert) {
    alte_.emplace_back(name, lagomat::plattform::Umgebung(name));
    setzeRoh(name, wert);
  }

 private:
#ifdef _WIN32
  static std::wstring breit(const std::string& utf8) {
    std::wstring w(utf8.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(),
                                static_cast<int>(w.size()));
    w.resize(static_cast<std::size_t>(n));
    return w;
  }
  static void setzeRoh(const std::string& name, const std::optional<std::string>& wert) {
    SetEnvironmentVariableW(breit(name).c_str(), wert ? breit(*wert).c_str() : nullptr);
  }
#else
  static void setzeRoh(const std::string& name, const std::optional<std::string>& wert) {
    if (wert)
      setenv(name.c_str(), wert->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
#endif

  std::vector<std::pair<std::string, std::optional<std::string>>> alte_;
};

}  // namespace testhilfe
