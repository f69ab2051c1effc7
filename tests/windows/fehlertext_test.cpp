// Windows error texts reach the page as UTF-8, whatever the ANSI code page is.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include <boost/system/error_code.hpp>

namespace {

// The system's own text for `code`, converted from UTF-16 to UTF-8.
std::string systemText(DWORD code) {
  wchar_t* puffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<wchar_t*>(&puffer), 0, nullptr);
  while (n > 0 && (puffer[n - 1] == L'\n' || puffer[n - 1] == L'\r' || puffer[n - 1] == L'.')) --n;
  std::string utf8(static_cast<std::size_t>(n) * 4, '\0');
  int m = WideCharToMultiByte(CP_UTF8, 0, puffer, static_cast<int>(n), utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, nullptr);
  LocalFree(puffer);
  utf8.resize(static_cast<std::size_t>(m));
  return utf8;
}

bool nurAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

TEST(Fehlertext, NichtAsciiTexteKommenAlsUtf8) {
  // The first system error whose text holds a character beyond ASCII (German: "ü" and the like).
  DWORD code = 1;
  while (code < 16000 && nurAscii(systemText(code))) ++code;
  ASSERT_LT(code, 16000u) << "needs a system language with non-ASCII error texts (under Wine: LC_ALL=de_DE.UTF-8)";
  const auto text = boost::system::error_code(static_cast<int>(code), boost::system::system_category()).message();
  const auto erwartet = systemText(code);
  EXPECT_EQ(text.substr(0, erwartet.size()), erwartet) << "error " << code;
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                nullptr, 0) > 0,
            true)
      << "not UTF-8: " << text;
}

}  // namespace
