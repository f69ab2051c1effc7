// Holds a file open as a virus scanner does, without delete sharing, so that
// it cannot be replaced: halte_datei <file>. Prints "gehalten" once the file
// is held; lets go 50 ms after a new file named "<file>.neu-*" has appeared
// beside it (someone is saving over it), or after 10 s.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
  int anzahl = 0;
  wchar_t** argumente = CommandLineToArgvW(GetCommandLineW(), &anzahl);
  if (anzahl != 2) return 2;
  const std::wstring datei = argumente[1];
  HANDLE h = CreateFileW(datei.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  std::puts("gehalten");
  std::fflush(stdout);
  const std::wstring muster = datei + L".neu-*";
  for (int i = 0; i < 10000; ++i) {
    WIN32_FIND_DATAW fund;
    HANDLE suche = FindFirstFileW(muster.c_str(), &fund);
    if (suche != INVALID_HANDLE_VALUE) {
      FindClose(suche);
      break;
    }
    Sleep(1);
  }
  Sleep(50);
  CloseHandle(h);
  return 0;
}
