// A stand-in for a browser in the launcher's tests: writes its current folder
// to "<program>.ordner" and then its arguments, one per line in UTF-8, to
// "<program>.args" beside itself, and exits.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int main() {
  int anzahl = 0;
  wchar_t** argumente = CommandLineToArgvW(GetCommandLineW(), &anzahl);
  std::string text;
  for (int i = 1; i < anzahl; ++i) text += utf8(argumente[i]) + "\n";
  wchar_t selbst[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, selbst, MAX_PATH);
  wchar_t ordner[MAX_PATH];
  DWORD m = GetCurrentDirectoryW(MAX_PATH, ordner);
  std::string ordnerText = m > 0 && m < MAX_PATH ? utf8(ordner) : std::string();
  HANDLE o = CreateFileW((std::wstring(selbst, n) + L".ordner").c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  if (o != INVALID_HANDLE_VALUE) {
    DWORD geschrieben = 0;
    WriteFile(o, ordnerText.data(), static_cast<DWORD>(ordnerText.size()), &geschrieben, nullptr);
    CloseHandle(o);
  }
  std::wstring ziel = std::wstring(selbst, n) + L".args";
  // Written under another name first and renamed, so the test never reads half a file.
  std::wstring neu = ziel + L".neu";
  HANDLE h = CreateFileW(neu.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD geschrieben = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &geschrieben, nullptr);
  CloseHandle(h);
  return MoveFileExW(neu.c_str(), ziel.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
