// Windows side of the platform layer: environment, folders, files and processes.
#include <windows.h>

#include <random>

#include "plattform/plattform.hpp"

namespace lagomat::plattform {

namespace fs = std::filesystem;

namespace {

// The first call only measures, the second fills a string of exactly that size. Passing the length
// explicitly keeps a terminator out of the result: "ü" is two UTF-8 bytes and becomes one wide
// character. Empty input returns early because the API treats a length of 0 as an error.
std::wstring breit(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string schmal(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Nothing means the variable is unset or unreadable; a variable set to an empty value gives an
// empty string, because the measuring call then still counts the terminator and returns 1.
std::optional<std::wstring> variable(const std::wstring& name) {
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring wert(n, L'\0');
  n = GetEnvironmentVariableW(name.c_str(), wert.data(), n);
  // The second call counts without the terminator, so this cuts it off: for "abc" n is first 4,
  // then 3.
  wert.resize(n);
  return wert;
}

// An empty value counts as unset here, so a caller never builds paths on an empty folder name.
std::optional<fs::path> ordnerAus(const wchar_t* name) {
  auto wert = variable(name);
  if (!wert || wert->empty()) return std::nullopt;
  return fs::path(*wert);
}

// Quotes one argument so that the usual command-line parsing gives it back whole.
std::wstring zitiere(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring aus = L"\"";
  std::size_t schraeg = 0;
  for (wchar_t z : arg) {
    if (z == L'\\') {
      ++schraeg;
      continue;
    }
    // Backslashes are special only in front of a quote, so a run is held back until the next
    // character is known. One backslash before a quote becomes three and the quote, while one
    // before a letter stays single.
    aus.append(z == L'"' ? schraeg * 2 + 1 : schraeg, L'\\');
    schraeg = 0;
    aus.push_back(z);
  }
  // A run at the end stands before the closing quote and is doubled, or it would escape that
  // quote.
  aus.append(schraeg * 2, L'\\');
  aus.push_back(L'"');
  return aus;
}

// Renames `tmp` over `ziel`. A virus scanner or the search indexer often holds
// a file that was just written open for a moment, without delete sharing:
// while the target is held so, the rename is tried again for about half a
// second.
bool ersetze(const fs::path& tmp, const fs::path& ziel) {
  // Eleven tries with ten pauses of 50 ms between them; an error other than the three below ends
  // the loop at once.
  for (int versuch = 0;; ++versuch) {
    if (MoveFileExW(tmp.c_str(), ziel.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD fehler = GetLastError();
    const bool gehalten = fehler == ERROR_SHARING_VIOLATION || fehler == ERROR_ACCESS_DENIED ||
                          fehler == ERROR_LOCK_VIOLATION;
    if (!gehalten || versuch == 10) return false;
    Sleep(50);
  }
}

// The handle must be inheritable (the TRUE), as StarteProgramm names it in the child's handle
// list.
HANDLE nullGeraet(DWORD zugriff) {
  SECURITY_ATTRIBUTES erben{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", zugriff, FILE_SHARE_READ | FILE_SHARE_WRITE, &erben, OPEN_EXISTING, 0,
                     nullptr);
}

// What `h` holds, when that is at most the `groesse` bytes the file had when
// opened: a file that grew meanwhile gives nothing.
std::optional<std::string> liesBis(HANDLE h, std::size_t groesse) {
  std::string inhalt(groesse + 1, '\0');
  std::size_t n = 0;
  while (n < inhalt.size()) {
    DWORD r = 0;
    if (!ReadFile(h, inhalt.data() + n, static_cast<DWORD>(inhalt.size() - n), &r, nullptr))
      return std::nullopt;
    if (r == 0) break;
    n += r;
  }
  if (n > groesse) return std::nullopt;
  inhalt.resize(n);
  return inhalt;
}

}  // namespace

std::optional<std::string> Umgebung(const std::string& name) {
  auto wert = variable(breit(name));
  if (!wert) return std::nullopt;
  return schmal(*wert);
}

std::optional<fs::path> KonfigOrdner() { return ordnerAus(L"AppData"); }

std::optional<fs::path> CacheOrdner() { return ordnerAus(L"LocalAppData"); }

// Errors are dropped: a caller learns of a missing folder only when it uses it.
void LegeOrdnerAn(const fs::path& ordner) {
  std::error_code egal;
  fs::create_directories(ordner, egal);
}

// Writes a new file beside the target and renames it over the target only when it is complete, so
// a failure on the way leaves the old content in place. The shared folder keeps the rename within
// one volume.
bool ErsetzeDatei(const fs::path& ziel, std::string_view inhalt) {
  auto tmp = ziel;
  tmp += L".neu-" + std::to_wstring(std::random_device{}());
  // CREATE_NEW fails rather than overwrite a file that already has this name.
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool gut = true;
  while (gut && !inhalt.empty()) {
    DWORD n = 0;
    // A write may take only part of the data; the rest goes in the next round, and a write of 0
    // bytes counts as failure so that the loop ends.
    gut = WriteFile(h, inhalt.data(), static_cast<DWORD>(inhalt.size()), &n, nullptr) && n > 0;
    inhalt.remove_prefix(n);
  }
  gut = FlushFileBuffers(h) && gut;
  // The handle was opened without any sharing, so it must be closed before the rename, which it
  // would otherwise block.
  CloseHandle(h);
  if (gut && ersetze(tmp, ziel)) return true;
  DeleteFileW(tmp.c_str());
  return false;
}

// True for folders as well as files; a path whose attributes cannot be read counts as absent.
bool Existiert(const std::string& pfad) {
  return GetFileAttributesW(breit(pfad).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> LiesKleineDatei(const fs::path& pfad, std::size_t hoechstens) {
  // Shared every way, so that the game may replace the file meanwhile; a
  // folder does not open without backup semantics.
  HANDLE h = CreateFileW(pfad.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> inhalt;
  LARGE_INTEGER groesse;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &groesse) &&
      static_cast<std::uint64_t>(groesse.QuadPart) <= hoechstens)
    inhalt = liesBis(h, static_cast<std::size_t>(groesse.QuadPart));
  CloseHandle(h);
  return inhalt;
}

std::string SystemOrdner() {
  wchar_t ordner[MAX_PATH];
  UINT n = GetSystemDirectoryW(ordner, MAX_PATH);
  // With a buffer that is too small the call returns the size it needs, so n is a valid length
  // only below MAX_PATH.
  if (n == 0 || n >= MAX_PATH) return {};
  return schmal(std::wstring(ordner, n));
}

// True means the process was created, not that it went on to succeed; nothing here waits for it.
bool StarteProgramm(const std::string& programm, const std::vector<std::string>& argumente) {
  const std::wstring name = breit(programm);
  std::wstring befehl = zitiere(name);
  for (const auto& a : argumente) befehl += L" " + zitiere(breit(a));
  // Three null handles of its own, and the child inherits exactly these: no
  // socket or file of this program stays open in the browser.
  HANDLE null[3] = {nullGeraet(GENERIC_READ), nullGeraet(GENERIC_WRITE), nullGeraet(GENERIC_WRITE)};
  auto schliesseNull = [&] {
    for (HANDLE h : null) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  };
  for (HANDLE h : null) {
    if (h == INVALID_HANDLE_VALUE) {
      schliesseNull();
      return false;
    }
  }
  SIZE_T groesse = 0;
  // This call is expected to fail: it only reports in `groesse` how much memory a list with one
  // attribute takes.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &groesse);
  std::vector<char> speicher(groesse);
  auto* liste = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(speicher.data());
  // The list keeps a pointer to `null` instead of a copy, so the array must live until the list is
  // deleted.
  bool gut = InitializeProcThreadAttributeList(liste, 1, 0, &groesse) &&
             UpdateProcThreadAttribute(liste, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, null, sizeof null,
                                       nullptr, nullptr);
  PROCESS_INFORMATION prozess{};
  if (gut) {
    STARTUPINFOEXW start{};
    // The size of the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT makes
    // Windows read the attribute list.
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = null[0];
    start.StartupInfo.hStdOutput = null[1];
    start.StartupInfo.hStdError = null[2];
    start.lpAttributeList = liste;
    // A full path is the program itself: nothing is searched for.
    const bool voll = fs::path(name).is_absolute();
    const std::wstring ordner = breit(SystemOrdner());
    // Inheritance must be on (TRUE) for the handle list to work; the list then narrows it.
    // CreateProcessW may write into the command line, hence the mutable buffer.
    gut = CreateProcessW(voll ? name.c_str() : nullptr, befehl.data(), nullptr, nullptr, TRUE,
                         EXTENDED_STARTUPINFO_PRESENT, nullptr, ordner.empty() ? nullptr : ordner.c_str(),
                         &start.StartupInfo, &prozess);
    DeleteProcThreadAttributeList(liste);
  }
  schliesseNull();
  if (!gut) return false;
  // Closing these handles does not end the child; it only gives up this program's hold on it.
  CloseHandle(prozess.hThread);
  CloseHandle(prozess.hProcess);
  return true;
}

}  // namespace lagomat::plattform
