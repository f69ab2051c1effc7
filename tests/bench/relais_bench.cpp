// Benchmark kit, not a test: asserts nothing. Runs the built program, a direct
// far end in this process and socat as the peer relay, all on the loopback, and
// prints one table for the three: throughput, memory per idle connection,
// connections per second, added round trip and the delay's accuracy. Rounds
// interleave the endpoints so that a noisy machine shifts them alike; every
// figure is the median of the rounds with their min and max. Also writes the
// data for a plot of measured against configured delay.
//
//   relais_bench [rounds] [plot data file]
//
// With "vergleich" it sets another build of the program (say, an earlier
// commit's) against the built one instead, round by round, and prints what
// the built one's /messung reports beside the delay error measured outside:
//
//   relais_bench vergleich <program before> [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <latch>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "hilfen/programm.hpp"

namespace {

using namespace testhilfe;
using namespace std::chrono_literals;
using Sek = std::chrono::duration<double>;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::size_t nachricht = 100;  // a game-like message
constexpr double gib = 1024.0 * 1024.0 * 1024.0;

// ---- blocking loopback sockets with deadlines ------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Every send and receive gives up after `frist`, so no loop can hang.
void stelleEin(int fd, std::chrono::seconds frist = 10s) {
  timeval t{static_cast<time_t>(frist.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  int eins = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

Fd verbindeMit(std::uint16_t port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  stelleEin(s.get());
  auto a = loopback(port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd{};
  return s;
}

bool schreibeAlles(int fd, const void* p, std::size_t n) {
  auto* b = static_cast<const char*>(p);
  while (n > 0) {
    auto k = ::send(fd, b, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    b += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool liesGenau(int fd, void* p, std::size_t n) {
  auto* b = static_cast<char*>(p);
  while (n > 0) {
    auto k = ::recv(fd, b, n, 0);
    if (k <= 0) return false;
    b += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

void warteAufEnde(int fd) {
  char b[4096];
  while (::recv(fd, b, sizeof b, 0) > 0) {
  }
}

std::int64_t jetztNs() { return Uhr::now().time_since_epoch().count(); }

// ---- the far end -----------------------------------------------------------

// Each connection starts with the frame 02 01 <mode>, which the relay passes
// unchanged: 'S' sinks a counted amount and acknowledges it, 'Q' sends a counted
// amount, 'M' echoes 100-byte messages, and 'G' does too while it also sends a
// message of its own 50 times a second, like a game server.
class Gegenstelle {
 public:
  Gegenstelle() : ln_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    auto a = loopback(0);
    socklen_t l = sizeof a;
    ::bind(ln_.get(), reinterpret_cast<sockaddr*>(&a), l);
    ::listen(ln_.get(), 1024);
    ::getsockname(ln_.get(), reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    std::thread([fd = ln_.get()] {
      for (;;) {
        Fd c(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) continue;
        std::thread(bediene, std::move(c)).detach();
      }
    }).detach();
  }
  std::uint16_t port = 0;

 private:
  static void bediene(Fd c) {
    stelleEin(c.get(), 30s);
    std::uint8_t kopf[3];
    if (!liesGenau(c.get(), kopf, sizeof kopf)) return;
    if (kopf[2] == 'S' || kopf[2] == 'Q') {
      std::uint64_t menge = 0;
      if (!liesGenau(c.get(), &menge, sizeof menge)) return;
      if (kopf[2] == 'S' ? senke(c.get(), menge) : quelle(c.get(), menge)) warteAufEnde(c.get());
    } else {
      echo(c.get(), kopf[2] == 'G');
    }
  }

  static bool senke(int fd, std::uint64_t menge) {
    std::vector<char> puffer(256 * 1024);
    while (menge > 0) {
      auto k = ::recv(fd, puffer.data(), std::min<std::uint64_t>(menge, puffer.size()), 0);
      if (k <= 0) return false;
      menge -= static_cast<std::uint64_t>(k);
    }
    return schreibeAlles(fd, "a", 1);
  }

  static bool quelle(int fd, std::uint64_t menge) {
    std::vector<char> puffer(256 * 1024, 'q');
    while (menge > 0) {
      auto k = std::min<std::uint64_t>(menge, puffer.size());
      if (!schreibeAlles(fd, puffer.data(), k)) return false;
      menge -= k;
    }
    return true;
  }

  static void echo(int fd, bool spiel) {
    std::mutex schreiben;  // echoes and own messages go out whole
    std::atomic<bool> laeuft{true};
    std::thread eigene;
    if (spiel) {
      eigene = std::thread([&] {
        std::array<char, nachricht> m{};
        m[0] = 'g';
        for (auto t = Uhr::now(); laeuft; t += 20ms) {
          std::this_thread::sleep_until(t);
          std::lock_guard s(schreiben);
          if (!schreibeAlles(fd, m.data(), m.size())) break;
        }
      });
    }
    std::array<char, nachricht> m{};
    while (liesGenau(fd, m.data(), m.size())) {
      std::lock_guard s(schreiben);
      if (!schreibeAlles(fd, m.data(), m.size())) break;
    }
    laeuft = false;
    if (eigene.joinable()) eigene.join();
  }

  Fd ln_;
};

// ---- measurements, each against one port -----------------------------------

bool sendeKopf(int fd, char art) {
  const char kopf[3] = {2, 1, art};
  return schreibeAlles(fd, kopf, sizeof kopf);
}

// One echoed message on a fresh connection; the connection is left open.
Fd echoVerbindung(std::uint16_t port) {
  Fd s = verbindeMit(port);
  std::array<char, nachricht> m{};
  m[0] = 'p';
  if (!s || !sendeKopf(s.get(), 'M') || !schreibeAlles(s.get(), m.data(), m.size()) ||
      !liesGenau(s.get(), m.data(), m.size()))
    return Fd{};
  return s;
}

// Moves `menge` bytes one way ('S': client to server, 'Q': server to client).
bool uebertrage(int fd, char art, std::uint64_t menge) {
  if (!sendeKopf(fd, art) || !schreibeAlles(fd, &menge, sizeof menge)) return false;
  std::vector<char> puffer(256 * 1024, 'x');
  for (auto rest = menge; rest > 0;) {
    auto k = std::min<std::uint64_t>(rest, puffer.size());
    if (art == 'S' && !schreibeAlles(fd, puffer.data(), k)) return false;
    if (art == 'Q') {
      auto n = ::recv(fd, puffer.data(), k, 0);
      if (n <= 0) return false;
      k = static_cast<std::uint64_t>(n);
    }
    rest -= k;
  }
  char quittung = 0;
  return art == 'Q' || liesGenau(fd, &quittung, 1);
}

// GiB/s of `stroeme` parallel connections, each moving `jeStrom` bytes; the clock
// starts once all are connected.
double durchsatz(std::uint16_t port, char art, int stroeme, std::uint64_t jeStrom) {
  std::latch verbunden(stroeme + 1), los(1);
  std::vector<Uhr::time_point> fertig(static_cast<std::size_t>(stroeme));
  std::atomic<std::uint64_t> bewegt{0};
  std::vector<std::thread> faeden;
  for (int i = 0; i < stroeme; ++i) {
    faeden.emplace_back([&, i] {
      Fd s = verbindeMit(port);
      verbunden.count_down();
      los.wait();
      if (s && uebertrage(s.get(), art, jeStrom)) bewegt += jeStrom;
      fertig[static_cast<std::size_t>(i)] = Uhr::now();
    });
  }
  verbunden.arrive_and_wait();
  auto start = Uhr::now();
  los.count_down();
  for (auto& f : faeden) f.join();
  return static_cast<double>(bewegt) / gib / Sek(*std::max_element(fertig.begin(), fertig.end()) - start).count();
}

// Connections per second: `gleichzeitig` threads, each opening up to `jeFaden`
// connections one after the other (connect, one echoed message, close), for
// at most `grenze`.
double verbindungen(std::uint16_t port, int gleichzeitig, int jeFaden, Sek grenze) {
  std::atomic<int> geschafft{0};
  auto start = Uhr::now();
  std::vector<std::thread> faeden;
  for (int i = 0; i < gleichzeitig; ++i) {
    faeden.emplace_back([&] {
      for (int j = 0; j < jeFaden && Uhr::now() - start < grenze; ++j) {
        if (!echoVerbindung(port)) break;
        ++geschafft;
      }
    });
  }
  for (auto& f : faeden) f.join();
  return geschafft / Sek(Uhr::now() - start).count();
}

double quantil(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)))];
}

// Round trips of 100-byte messages, one at a time, in µs.
std::vector<double> rundlaeufe(std::uint16_t port, int anzahl) {
  std::vector<double> us;
  Fd s = echoVerbindung(port);
  std::array<char, nachricht> m{};
  for (int i = 0; s && i < anzahl; ++i) {
    auto t = Uhr::now();
    if (!schreibeAlles(s.get(), m.data(), m.size()) || !liesGenau(s.get(), m.data(), m.size())) break;
    us.push_back(std::chrono::duration<double, std::micro>(Uhr::now() - t).count());
  }
  return us;
}

// Measured round trip minus `ping` in ms for messages sent every 50 ms (quiet)
// or, with game-like traffic, every 20 ms while the far end sends its own
// messages 50 times a second, for `dauer`.
std::vector<double> verzoegerungsFehler(std::uint16_t port, std::int64_t ping, bool spiel, Sek dauer) {
  std::vector<double> fehler;
  Fd s = verbindeMit(port);
  if (!s || !sendeKopf(s.get(), spiel ? 'G' : 'M')) return fehler;
  const auto abstand = spiel ? 20ms : 50ms;
  const int anzahl = static_cast<int>(dauer / abstand);
  std::thread sender([&] {
    std::array<char, nachricht> m{};
    m[0] = 'p';
    auto start = Uhr::now();
    for (int i = 0; i < anzahl; ++i) {
      std::this_thread::sleep_until(start + i * abstand);
      auto t = jetztNs();
      std::memcpy(m.data() + 1, &t, sizeof t);
      if (!schreibeAlles(s.get(), m.data(), m.size())) break;
    }
  });
  std::array<char, nachricht> m{};
  for (int echos = 0; echos < anzahl && liesGenau(s.get(), m.data(), m.size());) {
    if (m[0] != 'p') continue;
    std::int64_t t = 0;
    std::memcpy(&t, m.data() + 1, sizeof t);
    fehler.push_back(static_cast<double>(jetztNs() - t) / 1e6 - static_cast<double>(ping));
    ++echos;
  }
  sender.join();
  return fehler;
}

// What a delay made of two user-space sleeps costs around a direct round trip:
// sleep 2 ms, echo one message, sleep 2 ms; the time beyond 4 ms, in ms.
std::vector<double> schlafBoden(std::uint16_t port, int anzahl) {
  std::vector<double> fehler;
  Fd s = echoVerbindung(port);
  std::array<char, nachricht> m{};
  for (int i = 0; s && i < anzahl; ++i) {
    auto t = Uhr::now();
    std::this_thread::sleep_for(2ms);
    if (!schreibeAlles(s.get(), m.data(), m.size()) || !liesGenau(s.get(), m.data(), m.size())) break;
    std::this_thread::sleep_for(2ms);
    fehler.push_back(Ms(Uhr::now() - t).count() - 4.0);
  }
  return fehler;
}

// ---- memory ------------------------------------------------------------------

long kibAus(const std::string& datei, const std::string& feld) {
  std::ifstream f(datei);
  for (std::string z; std::getline(f, z);) {
    if (z.rfind(feld, 0) == 0) return std::stol(z.substr(feld.size()));
  }
  return 0;
}

long rssKiB(pid_t pid) { return kibAus("/proc/" + std::to_string(pid) + "/status", "VmRSS:"); }

// Proportional memory of the processes that socat forked, one per connection.
long kinderPssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  long summe = 0;
  for (pid_t kind = 0; f >> kind;) summe += kibAus("/proc/" + std::to_string(kind) + "/smaps_rollup", "Pss:");
  return summe;
}

constexpr int ruhende = 200;

// KiB per idle connection: `messe` taken before and after opening `ruhende`
// connections that have each echoed one message and then stay silent.
double speicherJeVerbindung(std::uint16_t port, const std::function<long()>& messe) {
  auto vorher = messe();
  std::vector<Fd> offen;
  for (int i = 0; i < ruhende; ++i) {
    if (auto s = echoVerbindung(port)) offen.push_back(std::move(s));
  }
  std::this_thread::sleep_for(300ms);
  auto nachher = messe();
  return offen.empty() ? NAN : static_cast<double>(nachher - vorher) / static_cast<double>(offen.size());
}

// ---- the endpoints -------------------------------------------------------------

std::string startText(std::uint16_t ziel, std::uint16_t port, std::int64_t ping) {
  return startKoerper("127.0.0.1:" + std::to_string(ziel), port, ping);
}

// socat, the common user-space relay, in a process group of its own.
class Socat {
 public:
  explicit Socat(std::uint16_t ziel) : port(freierPort()) {
    std::vector<std::string> a{"socat", "-b", "65536",
                               "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork,reuseaddr",
                               "TCP:127.0.0.1:" + std::to_string(ziel)};
    auto argv = zeigerListe(a);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid, "socat", nullptr, &attr, argv.data(), environ) != 0)
      throw std::runtime_error("socat fehlt");
    posix_spawnattr_destroy(&attr);
    warteBis([&] { return static_cast<bool>(verbindeMit(port)); }, 10s);
  }
  ~Socat() {
    ::kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::uint16_t port;
  pid_t pid = 0;
};

enum Ende { direkt, socat, relais };
constexpr std::array<const char*, 3> endeName{"direct", "socat", "relay"};

// One row of the table: per endpoint the value of each round (none: no figure).
struct Zeile {
  std::string name;
  std::string einheit;
  int stellen = 2;
  std::array<std::vector<double>, 3> werte;
  bool zuDirekt = false, zuSocat = false;  // print relay ÷ direct, relay ÷ socat
  std::string vorzeichen;                   // "+" for figures added to a baseline
};

struct Spanne {
  double median, min, max;
};

Spanne spanne(const std::vector<double>& v) {
  return {quantil(v, 0.5), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

std::string zahl(double x, int stellen, const std::string& vorzeichen) {
  std::ostringstream o;
  o << (x >= 0 ? vorzeichen : "") << std::fixed << std::setprecision(stellen) << x;
  return o.str();
}

std::string zelle(const std::vector<double>& v, int stellen, const std::string& einheit,
                  const std::string& vorzeichen = "") {
  if (v.empty() || std::isnan(v[0])) return "—";
  auto s = spanne(v);
  std::string text = zahl(s.median, stellen, vorzeichen) + einheit;
  if (v.size() > 1) text += " (" + zahl(s.min, stellen, vorzeichen) + "…" + zahl(s.max, stellen, vorzeichen) + ")";
  return text;
}

std::vector<double> verhaeltnis(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) r.push_back(a[i] / b[i]);
  return r;
}

void druckeTabelle(const std::vector<Zeile>& zeilen) {
  std::cout << "| figure | direct | socat | relay | relay ÷ direct | relay ÷ socat |\n"
            << "|---|---|---|---|---|---|\n";
  for (const auto& z : zeilen) {
    std::cout << "| " << z.name;
    for (int e : {direkt, socat, relais}) std::cout << " | " << zelle(z.werte[e], z.stellen, z.einheit, z.vorzeichen);
    std::cout << " | " << (z.zuDirekt ? zelle(verhaeltnis(z.werte[relais], z.werte[direkt]), 2, "×") : "")
              << " | " << (z.zuSocat ? zelle(verhaeltnis(z.werte[relais], z.werte[socat]), 2, "×") : "")
              << " |\n";
  }
}

void druckeMaschine(int runden) {
  utsname u{};
  uname(&u);
  std::string cpu;
  std::ifstream f("/proc/cpuinfo");
  for (std::string z; std::getline(f, z);) {
    if (z.rfind("model name", 0) == 0) {
      cpu = z.substr(z.find(':') + 2);
      break;
    }
  }
  double last[3] = {};
  getloadavg(last, 3);
  auto jetzt = std::time(nullptr);
  std::cout << "Date: " << std::put_time(std::gmtime(&jetzt), "%Y-%m-%d %H:%M UTC") << "; machine: " << cpu
            << ", " << std::thread::hardware_concurrency() << " cores, " << u.sysname << " " << u.release
            << "; load at start " << std::fixed << std::setprecision(1) << last[0] << "; " << runden
            << " interleaved rounds, median (min…max).\n\n";
}

// ---- two builds of the program against each other ------------------------------

// A build of the program at `pfad`, started as a user does (no window, the
// control server on any port) with configuration and cache in a fresh folder;
// killed at the end.
class Lauf {
 public:
  explicit Lauf(const std::string& pfad)
      : prozess_({pfad, "-keinfenster", "-ui", "0"},
                 {"XDG_CONFIG_HOME=" + ordner_.text() + "/konfig", "XDG_CACHE_HOME=" + ordner_.text() + "/cache"}),
        steuerung_(oberflaechenPort(prozess_.zeile())) {}

  const Steuerclient& steuerung() const { return steuerung_; }
  pid_t pid() const { return prozess_.pid(); }

  // Starts relaying on a free port to `ziel` at `ping`; that port.
  std::uint16_t leite(std::uint16_t ziel, std::int64_t ping) const {
    auto port = freierPort();
    steuerung_.start(startText(ziel, port, ping));
    return port;
  }

 private:
  TempOrdner ordner_;
  Prozess prozess_;
  Steuerclient steuerung_;
};

// Threads that spin, one pinned to each of the first `anzahl` cores this
// process may use, like a game and its renderer filling the CPU; they stop
// when this ends, and by themselves after `hoechstens`.
class Lastschleifen {
 public:
  Lastschleifen(int anzahl, Sek hoechstens) {
    cpu_set_t erlaubt;
    CPU_ZERO(&erlaubt);
    sched_getaffinity(0, sizeof erlaubt, &erlaubt);
    const auto ende = Uhr::now() + std::chrono::duration_cast<Uhr::duration>(hoechstens);
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(faeden_.size()) < anzahl; ++cpu) {
      if (!CPU_ISSET(cpu, &erlaubt)) continue;
      faeden_.emplace_back([this, ende] {
        volatile std::uint64_t n = 0;
        while (!halt_.load(std::memory_order_relaxed) && Uhr::now() < ende) {
          for (int i = 0; i < 10000; ++i) n = n + 1;
        }
      });
      cpu_set_t eine;
      CPU_ZERO(&eine);
      CPU_SET(cpu, &eine);
      pthread_setaffinity_np(faeden_.back().native_handle(), sizeof eine, &eine);
    }
  }
  ~Lastschleifen() {
    halt_ = true;
    for (auto& f : faeden_) f.join();
  }
  Lastschleifen(const Lastschleifen&) = delete;
  Lastschleifen& operator=(const Lastschleifen&) = delete;

 private:
  std::atomic<bool> halt_{false};
  std::vector<std::thread> faeden_;
};

// The whole number after `"name":` in a JSON text; none when absent or null.
std::optional<double> jsonZahl(const std::string& text, const std::string& name) {
  auto p = text.find("\"" + name + "\":");
  if (p == std::string::npos) return std::nullopt;
  p += name.size() + 3;
  if (p >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[p])) || text[p] == '-'))
    return std::nullopt;
  return std::stod(text.substr(p));
}

// What /messung reports: the chunks of the last 60 s and their lateness in µs.
struct Messbefund {
  std::optional<double> stuecke, p50, p99, max, server;
};

Messbefund frageMessung(const Steuerclient& steuerung) {
  auto a = steuerung.rufe("/messung", "", "GET");
  Messbefund b;
  if (a.status != 200) return b;
  b.stuecke = jsonZahl(a.body, "stuecke");
  b.server = jsonZahl(a.body, "server");
  auto v = a.body.find("\"verspaetung\":{");
  if (v != std::string::npos) {
    auto teil = a.body.substr(v, a.body.find('}', v) - v);
    b.p50 = jsonZahl(teil, "p50");
    b.p99 = jsonZahl(teil, "p99");
    b.max = jsonZahl(teil, "max");
  }
  return b;
}

enum Stand { vorher, nachher };

// The comparison's table; `zuDirekt` marks the rows that get after ÷ before.
void druckeVergleich(const std::vector<Zeile>& zeilen) {
  std::cout << "| figure | before | after | after ÷ before |\n|---|---|---|---|\n";
  for (const auto& z : zeilen) {
    std::cout << "| " << z.name << " | " << zelle(z.werte[vorher], z.stellen, z.einheit, z.vorzeichen) << " | "
              << zelle(z.werte[nachher], z.stellen, z.einheit, z.vorzeichen) << " | "
              << (z.zuDirekt ? zelle(verhaeltnis(z.werte[nachher], z.werte[vorher]), 2, "×") : "") << " |\n";
  }
}

// Every round takes both builds, in an order that turns: throughput through one
// long-running relay at ping 0, memory per idle connection in a fresh program,
// and the delay error at ping 100 quiet and beside two busy loops, each in a
// fresh program with one connection, so that the built one's /messung (which
// looks back 60 s) holds that connection's chunks alone.
int vergleich(const std::string& vorherPfad, int runden) {
  druckeMaschine(runden);
  std::cout << "Before: " << vorherPfad << "; after: the program built with this kit.\n\n";

  Gegenstelle gegen;
  const std::array<std::string, 2> pfade{vorherPfad, LAGOMAT_PROGRAMM};
  constexpr std::int64_t ping = 100;
  constexpr Sek fehlerDauer = 10s;
  constexpr std::uint64_t einStrom = 512u << 20, achtStroeme = 64u << 20;

  auto zeile = [](std::string name, std::string einheit, int stellen, bool verhaeltnis, std::string vz = "") {
    return Zeile{std::move(name), std::move(einheit), stellen, {}, verhaeltnis, false, std::move(vz)};
  };
  std::vector<Zeile> zeilen{
      zeile("throughput, 1 stream, client→server", " GiB/s", 2, true),
      zeile("throughput, 1 stream, server→client", " GiB/s", 2, true),
      zeile("throughput, 8 streams, client→server", " GiB/s", 2, true),
      zeile("throughput, 8 streams, server→client", " GiB/s", 2, true),
      zeile("memory per idle relayed connection", " KiB", 1, true),
  };
  const std::array<const char*, 2> lagen{"quiet", "two busy loops"};
  for (const char* lage : lagen) {
    for (const char* q : {"p50", "p99"})
      zeilen.push_back(zeile("delay error at ping 100, " + std::string(lage) + ", " + q, " ms", 3, true, "+"));
  }
  // Per condition: the outside error and what /messung said, per round (ms).
  struct Nebeneinander {
    std::vector<double> fehler50, fehler99, stuecke, p50, p99, max, server;
  };
  std::array<Nebeneinander, 2> beiMessung;

  for (int runde = 0; runde < runden; ++runde) {
    std::cerr << "round " << runde + 1 << " of " << runden << "\n";
    auto reihum = [&](const std::function<void(int)>& f) {
      for (int i = 0; i < 2; ++i) f((i + runde) % 2);
    };
    reihum([&](int s) {
      Lauf lauf(pfade[s]);
      auto port = lauf.leite(gegen.port, 0);
      zeilen[0].werte[s].push_back(durchsatz(port, 'S', 1, einStrom));
      zeilen[1].werte[s].push_back(durchsatz(port, 'Q', 1, einStrom));
      zeilen[2].werte[s].push_back(durchsatz(port, 'S', 8, achtStroeme));
      zeilen[3].werte[s].push_back(durchsatz(port, 'Q', 8, achtStroeme));
    });
    reihum([&](int s) {
      Lauf lauf(pfade[s]);
      auto port = lauf.leite(gegen.port, 0);
      zeilen[4].werte[s].push_back(speicherJeVerbindung(port, [&] { return rssKiB(lauf.pid()); }));
    });
    for (std::size_t l = 0; l < lagen.size(); ++l) {
      reihum([&](int s) {
        Lauf lauf(pfade[s]);
        auto port = lauf.leite(gegen.port, ping);
        std::vector<double> f;
        {
          std::optional<Lastschleifen> last;
          if (l == 1) last.emplace(2, fehlerDauer + 5s);
          f = verzoegerungsFehler(port, ping, false, fehlerDauer);
        }
        const double f50 = quantil(f, 0.5), f99 = quantil(f, 0.99);
        zeilen[5 + 2 * l].werte[s].push_back(f50);
        zeilen[6 + 2 * l].werte[s].push_back(f99);
        if (s != nachher) return;
        auto m = frageMessung(lauf.steuerung());
        auto& n = beiMessung[l];
        n.fehler50.push_back(f50);
        n.fehler99.push_back(f99);
        n.stuecke.push_back(m.stuecke.value_or(NAN));
        n.p50.push_back(m.p50 ? *m.p50 / 1000 : NAN);
        n.p99.push_back(m.p99 ? *m.p99 / 1000 : NAN);
        n.max.push_back(m.max ? *m.max / 1000 : NAN);
        n.server.push_back(m.server ? *m.server / 1000 : NAN);
      });
    }
  }

  druckeVergleich(zeilen);
  std::cout << "\nAfter, ping 100, one connection per program: the delay error measured outside (round trip "
               "minus 100 ms) and what /messung reports for the same connection's chunks, ms.\n\n"
            << "| condition | outside error p50 | outside error p99 | /messung chunks | lateness p50 | "
               "lateness p99 | lateness max | server round trip |\n|---|---|---|---|---|---|---|---|\n";
  for (std::size_t l = 0; l < lagen.size(); ++l) {
    const auto& n = beiMessung[l];
    std::cout << "| " << lagen[l] << " | " << zelle(n.fehler50, 3, "", "+") << " | " << zelle(n.fehler99, 3, "", "+")
              << " | " << zelle(n.stuecke, 0, "") << " | " << zelle(n.p50, 3, "") << " | " << zelle(n.p99, 3, "")
              << " | " << zelle(n.max, 3, "") << " | " << zelle(n.server, 3, "") << " |\n";
  }
  double last[3] = {};
  getloadavg(last, 3);
  std::cout << "\nLoad at the end " << std::fixed << std::setprecision(1) << last[0] << ".\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc > 2 && std::string_view(argv[1]) == "vergleich")
    return vergleich(argv[2], argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 20) : 3);
  const int runden = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20) : 3;
  const std::string plotDatei = argc > 2 ? argv[2] : "verzoegerung.dat";
  druckeMaschine(runden);

  Gegenstelle gegen;
  Socat peer(gegen.port);
  Programm programm{{"-keinfenster", "-ui", "0"}};
  const auto relaisPort = freierPort();
  programm.steuerung().start(startText(gegen.port, relaisPort, 0));
  const std::array<std::uint16_t, 3> ports{gegen.port, peer.port, relaisPort};
  auto setzePing = [&](std::int64_t ping) { programm.steuerung().ping(R"({"ping":)" + std::to_string(ping) + "}"); };

  constexpr std::uint64_t einStrom = 512u << 20, achtStroeme = 64u << 20;
  std::vector<Zeile> zeilen{
      {"throughput, 1 stream, client→server", " GiB/s", 2, {}, true, true, ""},
      {"throughput, 1 stream, server→client", " GiB/s", 2, {}, true, true, ""},
      {"throughput, 8 streams, client→server", " GiB/s", 2, {}, true, true, ""},
      {"throughput, 8 streams, server→client", " GiB/s", 2, {}, true, true, ""},
      {"memory per idle relayed connection", " KiB", 1, {}, false, true, ""},
      {"connections per second, sequential", "", 0, {}, true, true, ""},
      {"connections per second, 50 at a time", "", 0, {}, true, true, ""},
      {"round trip at ping 0, p50 (added to direct)", " µs", 0, {}, false, false, "+"},
      {"user-space sleep floor (2 sleeps + direct round trip), p50", " ms", 3, {}, false, false, "+"},
      {"user-space sleep floor, p99", " ms", 3, {}, false, false, "+"},
  };
  const std::vector<std::int64_t> tabellenPings{20, 100, 1000};
  const std::vector<std::int64_t> plotPings{0, 20, 50, 100, 200, 500, 1000};
  for (auto ping : tabellenPings) {
    for (const char* art : {"quiet", "game traffic"}) {
      for (const char* q : {"p50", "p99"}) {
        zeilen.push_back({"delay error at ping " + std::to_string(ping) + ", " + art + ", " + q, " ms", 3,
                          {}, false, false, "+"});
      }
    }
  }
  // Pooled errors per (ping, traffic) over all rounds, for the plot.
  std::map<std::pair<std::int64_t, bool>, std::vector<double>> gesammelt;

  for (int runde = 0; runde < runden; ++runde) {
    std::cerr << "round " << runde + 1 << " of " << runden << "\n";
    // Interleaved: each figure takes all three endpoints, in an order that turns.
    auto reihum = [&](const std::function<void(int)>& f) {
      for (int i = 0; i < 3; ++i) f((i + runde) % 3);
    };
    reihum([&](int e) {
      zeilen[0].werte[e].push_back(durchsatz(ports[e], 'S', 1, einStrom));
      zeilen[1].werte[e].push_back(durchsatz(ports[e], 'Q', 1, einStrom));
      zeilen[2].werte[e].push_back(durchsatz(ports[e], 'S', 8, achtStroeme));
      zeilen[3].werte[e].push_back(durchsatz(ports[e], 'Q', 8, achtStroeme));
    });
    reihum([&](int e) {
      zeilen[5].werte[e].push_back(verbindungen(ports[e], 1, 300, 5s));
      zeilen[6].werte[e].push_back(verbindungen(ports[e], 50, 10, 10s));
    });
    std::array<double, 3> rtt{};
    reihum([&](int e) { rtt[e] = quantil(rundlaeufe(ports[e], 1000), 0.5); });
    zeilen[7].werte[direkt].push_back(rtt[direkt]);
    for (int e : {socat, relais}) zeilen[7].werte[e].push_back(rtt[e] - rtt[direkt]);
    auto boden = schlafBoden(gegen.port, 100);
    zeilen[8].werte[direkt].push_back(quantil(boden, 0.5));
    zeilen[9].werte[direkt].push_back(quantil(boden, 0.99));

    // Memory in a fresh program, so that earlier traffic's freed memory hides nothing.
    {
      Programm frisch{{"-keinfenster", "-ui", "0"}};
      auto port = freierPort();
      frisch.steuerung().start(startText(gegen.port, port, 0));
      zeilen[4].werte[relais].push_back(speicherJeVerbindung(port, [&] { return rssKiB(frisch.pid()); }));
    }
    zeilen[4].werte[socat].push_back(speicherJeVerbindung(peer.port, [&] { return kinderPssKiB(peer.pid); }));

    std::size_t z = 10;
    for (auto ping : plotPings) {
      setzePing(ping);
      bool inTabelle = std::find(tabellenPings.begin(), tabellenPings.end(), ping) != tabellenPings.end();
      for (bool spiel : {false, true}) {
        auto f = verzoegerungsFehler(relaisPort, ping, spiel, 2s);
        auto& alle = gesammelt[{ping, spiel}];
        alle.insert(alle.end(), f.begin(), f.end());
        if (!inTabelle) continue;
        zeilen[z++].werte[relais].push_back(quantil(f, 0.5));
        zeilen[z++].werte[relais].push_back(quantil(f, 0.99));
      }
    }
    setzePing(0);
  }

  druckeTabelle(zeilen);

  // Plot data: configured delay, then measured p1, p50, p99 quiet and with traffic (ms).
  std::ofstream plot(plotDatei);
  plot << "# configured  quiet:p1 p50 p99  game:p1 p50 p99  (measured round trip, ms)\n";
  for (auto ping : plotPings) {
    plot << ping;
    for (bool spiel : {false, true}) {
      for (double q : {0.01, 0.5, 0.99}) plot << " " << static_cast<double>(ping) + quantil(gesammelt[{ping, spiel}], q);
    }
    plot << "\n";
  }
  return 0;
}
