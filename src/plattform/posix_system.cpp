// POSIX side of the platform layer: environment, folders, files and processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <thread>

#include "plattform/plattform.hpp"

// StarteProgramm hands this on, so that the started program inherits our environment.
extern char** environ;

namespace lagomat::plattform {

namespace fs = std::filesystem;

namespace {

// Treats an empty variable like an unset one: an empty XDG_CONFIG_HOME falls back to HOME, and an
// empty HOME cannot yield the relative path ".config".
std::optional<fs::path> nichtLeer(const char* name) {
  const char* wert = std::getenv(name);
  if (!wert || !*wert) return std::nullopt;
  return fs::path(wert);
}

// A folder under $HOME, or the XDG variable's folder when that is set.
std::optional<fs::path> benutzerOrdner(const char* xdg, const char* unterHome) {
  if (auto ordner = nichtLeer(xdg)) return ordner;
  auto home = nichtLeer("HOME");
  return home ? std::optional(*home / unterHome) : std::nullopt;
}

// write may take only part: if 4 of 10 bytes go out, the next round sends the other 6. An
// interrupted call is repeated; a result of 0 counts as failure, so the loop cannot spin.
bool schreibeGanz(int fd, std::string_view inhalt) {
  while (!inhalt.empty()) {
    auto n = ::write(fd, inhalt.data(), inhalt.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    inhalt.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What `fd` holds, when that is at most the `groesse` bytes the file had when
// opened: a file that grew meanwhile gives nothing.
std::optional<std::string> liesBis(int fd, std::size_t groesse) {
  std::string inhalt(groesse + 1, '\0');
  std::size_t n = 0;
  while (n < inhalt.size()) {
    auto r = ::read(fd, inhalt.data() + n, inhalt.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  if (n > groesse) return std::nullopt;
  inhalt.resize(n);
  return inhalt;
}

}  // namespace

std::optional<std::string> Umgebung(const std::string& name) {
  const char* wert = std::getenv(name.c_str());
  if (!wert) return std::nullopt;
  return std::string(wert);
}

std::optional<fs::path> KonfigOrdner() {
  return benutzerOrdner("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> CacheOrdner() {
  return benutzerOrdner("XDG_CACHE_HOME", ".cache");
}

void LegeOrdnerAn(const fs::path& ordner) {
  fs::path weg;
  // Works from the top down: /a/b becomes /, /a, /a/b. Folders that exist make mkdir fail, which
  // is harmless here.
  for (const auto& teil : ordner) {
    weg /= teil;
    ::mkdir(weg.c_str(), 0755);
  }
}

bool ErsetzeDatei(const fs::path& ziel, std::string_view inhalt) {
  auto tmp = ziel;
  tmp += ".neu-" + std::to_string(std::random_device{}());
  // O_EXCL refuses a name that is already taken, so no existing file is written into.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  bool gut = schreibeGanz(fd, inhalt) && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed write; its own error counts too.
  gut = ::close(fd) == 0 && gut;
  if (gut && ::rename(tmp.c_str(), ziel.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

bool Existiert(const std::string& pfad) {
  struct stat info;
  return ::stat(pfad.c_str(), &info) == 0;
}

std::optional<std::string> LiesKleineDatei(const fs::path& pfad, std::size_t hoechstens) {
  // Non-blocking, so that a FIFO's open returns at once; the type is then
  // asked of the file that was opened, not of the name.
  int fd = ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> inhalt;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) <= hoechstens)
    inhalt = liesBis(fd, static_cast<std::size_t>(info.st_size));
  ::close(fd);
  return inhalt;
}

std::optional<std::string> SucheImPfad(const std::string& name) {
  auto pfad = Umgebung("PATH");
  if (!pfad || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string_view rest = *pfad;
  while (true) {
    auto ende = rest.find(':');
    // An empty entry means the current folder: PATH "/bin::/opt" with "x" tries /bin/x, ./x, then
    // /opt/x.
    std::string ordner(rest.substr(0, ende));
    auto kandidat = (ordner.empty() ? std::string(".") : ordner) + "/" + name;
    struct stat info;
    // The execute permission alone is not enough, since folders carry it too.
    if (::stat(kandidat.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(kandidat.c_str(), X_OK) == 0)
      return kandidat;
    if (ende == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(ende + 1);
  }
}

bool StarteProgramm(const std::string& programm, const std::vector<std::string>& argumente) {
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&aktionen, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The program gets its three null streams and nothing else: no listener or
  // connection of ours may live on in it.
  posix_spawn_file_actions_addclosefrom_np(&aktionen, 3);
  // argv points into these strings, so teile must be complete before the pointers are taken and
  // stay unchanged until the spawn returns.
  std::vector<std::string> teile{programm};
  teile.insert(teile.end(), argumente.begin(), argumente.end());
  std::vector<char*> argv;
  for (auto& t : teile) argv.push_back(t.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Gives the error number as its result, not through errno.
  int fehler = posix_spawnp(&pid, programm.c_str(), &aktionen, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  if (fehler != 0) return false;
  // Reaps the browser whenever it ends, so it never lingers as a zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace lagomat::plattform
