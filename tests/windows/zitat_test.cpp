// Arguments through the platform's program start, end to end: a stand-in
// splits its command line with CommandLineToArgvW and writes what it got.
// Its path holds a blank and a non-ASCII letter.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plattform/plattform.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path hier() {
  wchar_t selbst[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, selbst, MAX_PATH);
  return fs::path(std::wstring(selbst, n)).parent_path();
}

std::string utf8(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// The lines the stand-in wrote, once its file can be read (within 30 s). The
// file appears by a rename, whose handle the stand-in may still hold open for
// a moment after the name is there: until it closes, opening fails.
std::optional<std::vector<std::string>> aufgezeichnet(const fs::path& datei) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (auto ende = std::chrono::steady_clock::now() + 30s;
       (h = CreateFileW(datei.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) ==
       INVALID_HANDLE_VALUE;) {
    if (std::chrono::steady_clock::now() > ende) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  std::string text;
  char puffer[4096];
  DWORD n = 0;
  while (ReadFile(h, puffer, sizeof puffer, &n, nullptr) && n > 0) text.append(puffer, n);
  CloseHandle(h);
  std::vector<std::string> zeilen;
  for (std::size_t an = 0, ende; (ende = text.find('\n', an)) != std::string::npos; an = ende + 1)
    zeilen.push_back(text.substr(an, ende - an));
  return zeilen;
}

TEST(Zitieren, JedeZeileKommtUnveraendertAn) {
  const fs::path ordner = hier() / L"Prüf Ordner";
  CreateDirectoryW(ordner.c_str(), nullptr);
  const fs::path stellvertreter = ordner / L"zähler prog.exe";
  ASSERT_TRUE(CopyFileW((hier() / "falscher_browser.exe").c_str(), stellvertreter.c_str(), FALSE))
      << GetLastError();
  fs::path args = stellvertreter;
  args += ".args";
  const std::vector<std::vector<std::string>> tabelle{
      {"a b", "c"},
      {"Grüße", "Ärger mit ß"},
      {"\xF0\x9D\x84\x9E", "x \xF0\x9D\x84\x9E y"},  // U+1D11E, beyond the BMP
      {"ende\\", "zwei\\\\", "mit blank\\", "C:\\Programme\\"},
      {"a\\\"b", "a\\\\\"b", "\"", "\\\\\"x y", "\"\"", "\\\"\\"},
      {"", "mitte", ""},
      {"a\tb", "\t"},
      {"\\\\server\\freigabe\\", "nur\\schraeg"},
  };
  for (const auto& zeile : tabelle) {
    DeleteFileW(args.c_str());
    ASSERT_TRUE(lagomat::plattform::StarteProgramm(utf8(stellvertreter), zeile));
    auto bekommen = aufgezeichnet(args);
    ASSERT_TRUE(bekommen) << "the stand-in did not start";
    EXPECT_EQ(*bekommen, zeile);
  }
  DeleteFileW(args.c_str());
  DeleteFileW(stellvertreter.c_str());
  RemoveDirectoryW(ordner.c_str());
}

}  // namespace
