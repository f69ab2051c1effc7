// A planted DLL for the DLL-search test: named like a system DLL (dnsapi.dll,
// mswsock.dll, winmm.dll) and laid beside the program, it leaves the file
// "<dll>.geladen" beside itself as soon as any process loads it. It exports
// nothing: a program that took it for the system's DLL would be broken.
#include <windows.h>

#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE selbst, DWORD grund, LPVOID) {
  if (grund != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t pfad[MAX_PATH];
  DWORD n = GetModuleFileNameW(selbst, pfad, MAX_PATH);
  if (n == 0 || n >= MAX_PATH - 10) return TRUE;
  std::wstring ziel = std::wstring(pfad, n) + L".geladen";
  HANDLE h = CreateFileW(ziel.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return TRUE;
}
