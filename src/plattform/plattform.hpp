// The platform layer: the few calls that differ between Windows and POSIX.
// Nothing outside src/plattform includes an operating-system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plattform/rundlauf.hpp"

namespace lagomat::plattform {

// One DNS SRV record as the resolver returned it.
struct SrvEintrag {
  std::uint16_t prioritaet = 0;
  std::uint16_t gewicht = 0;
  std::uint16_t port = 0;
  std::string ziel;  // target host as an absolute name, ending in "."
};

// A DNS server to ask instead of the system's own (used by tests only).
struct Namensserver {
  std::string adresse;  // IPv4 address text
  std::uint16_t port = 53;
};

// Looks up the SRV records of `name` (for example "_minecraft._tcp.example.org").
// Gives an empty list when the lookup fails, finds no record or has not
// answered within about 3 s (the caller holds the control page meanwhile).
std::vector<SrvEintrag> SuchSrv(const std::string& name,
                                const std::optional<Namensserver>& server = std::nullopt);

// An environment variable's value (UTF-8); nothing when it is unset.
std::optional<std::string> Umgebung(const std::string& name);

// The user's configuration folder: "AppData" on Windows, $XDG_CONFIG_HOME or
// ~/.config on POSIX. Nothing when it cannot be named (the variable it comes
// from is unset or empty).
std::optional<std::filesystem::path> KonfigOrdner();

// The user's cache folder: "LocalAppData" on Windows, $XDG_CACHE_HOME or
// ~/.cache on POSIX. Nothing when it cannot be named.
std::optional<std::filesystem::path> CacheOrdner();

// Makes `ordner` and every missing parent, each with the permission bits 755
// on POSIX. Failures are left to the caller's next step to notice.
void LegeOrdnerAn(const std::filesystem::path& ordner);

// Replaces the file `ziel` by `inhalt` whole: written to a new file in the same
// folder (permission bits 644 on POSIX), flushed to the disk, then renamed over
// `ziel`. A crash or a full disk leaves the old file intact. False on failure.
bool ErsetzeDatei(const std::filesystem::path& ziel, std::string_view inhalt);

// Whether anything exists at the path (UTF-8).
bool Existiert(const std::string& pfad);

// The whole content of the regular file at `pfad` when it holds at most
// `hoechstens` bytes. Nothing for anything else: no file, no access, a folder,
// a FIFO or device (opened without waiting and left at once), a larger file
// (never cut), an error on the way.
std::optional<std::string> LiesKleineDatei(const std::filesystem::path& pfad, std::size_t hoechstens);

// The full path of an executable file `name` on PATH; nothing if none. POSIX
// only: on Windows the launcher names every program by its full path.
#ifndef _WIN32
std::optional<std::string> SucheImPfad(const std::string& name);
#endif

// Starts a program with these arguments, its standard streams on the null
// device, and does not wait for it (nor leaves it behind as a zombie). On
// Windows it starts in the system folder, so that a browser that lingers
// keeps no folder of the player's (a download folder, a USB stick) in use. A bare
// name is looked up through the program search path (on Windows the program's
// own folder and the current folder come first there: name system programs by
// their full path). False when it could not be started.
bool StarteProgramm(const std::string& programm, const std::vector<std::string>& argumente);

// The Windows system folder (UTF-8), where the system's own programs lie; empty
// if it cannot be named.
#ifdef _WIN32
std::string SystemOrdner();
#endif

// Restricts where this process loads DLLs from to the Windows system folder,
// so that no DLL lying beside the program (say, in a download folder) is ever
// loaded; the program's first act. False if Windows refused. Nothing on POSIX.
#ifdef _WIN32
bool SchuetzeDllSuche();
#else
inline bool SchuetzeDllSuche() { return true; }
#endif

// Puts standard output in binary mode, so that its line ends with a bare line
// feed on Windows too (the C runtime's text mode would add "\r").
#ifdef _WIN32
void BinaereAusgabe();
#else
inline void BinaereAusgabe() {}
#endif

// Makes a listening socket's port its own before it is bound: on Windows no
// other program can then bind it, not even one asking to share it
// (SO_EXCLUSIVEADDRUSE); POSIX never lets a bound listening port be shared,
// so nothing is done there. False if the system refused.
#ifdef _WIN32
bool ExklusiverPort(std::uintptr_t socket);
#else
inline bool ExklusiverPort(std::uintptr_t) { return true; }
#endif

// Whether listeners set the address-reuse option: on POSIX it lets a port whose
// old connections linger in TIME_WAIT be bound again; on Windows it would let a
// second program bind a port that is in use, so it stays off there.
#ifdef _WIN32
inline constexpr bool AdresseWiederverwenden = false;
#else
inline constexpr bool AdresseWiederverwenden = true;
#endif

// One read of a TCP socket: the bytes it gave, the system's error number (0:
// none; the would-block number when nothing is there yet), and when the
// kernel received the last of these bytes, as nanoseconds of the wall clock,
// where it says so.
struct Empfang {
  std::size_t n = 0;
  int fehler = 0;
  bool ende = false;  // the peer has closed its side, nothing more comes
  std::optional<std::int64_t> wandNs;
};

// Asks the kernel to stamp every segment that arrives on this connected TCP
// socket with its arrival time (SO_TIMESTAMPNS on Linux). False where the
// system has no such stamp for TCP: Windows gives receive timestamps for UDP
// alone, so there a chunk's arrival stays the moment its read returned.
bool StempleEmpfang(std::uintptr_t socket);

// Reads once, without waiting, into `puffer`, with the kernel's stamp when
// StempleEmpfang was granted.
Empfang Empfange(std::uintptr_t socket, void* puffer, std::size_t groesse);

// The kernel's round-trip figures of a connected TCP socket, in µs: TCP_INFO
// on Linux (smoothed, its deviation, the smallest of five minutes),
// SIO_TCP_INFO on Windows 10 1703 and later (smoothed, the smallest of the
// connection), neither needing rights. Nothing where the system refuses or
// knows none.
std::optional<Rundlaufwerte> Rundlaufzeit(std::uintptr_t socket);

// Raises the calling thread above normal ones without administrator rights:
// a timer thread highest, a relay thread a step above normal, so that a game
// that fills every core does not hold them back. False if the system refused.
// POSIX leaves priorities alone: raising needs rights there, and its timers
// wake the relay thread directly.
enum class Vorrang { relais, zeitgeber };
#ifdef _WIN32
bool HebeVorrang(Vorrang vorrang);
#else
inline bool HebeVorrang(Vorrang) { return true; }
#endif

}  // namespace lagomat::plattform
