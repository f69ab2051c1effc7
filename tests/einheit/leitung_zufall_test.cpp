// The delayed pipe under random traffic on loopback sockets: a sender with
// random write sizes and pauses, a receiver that stalls and resumes, delay
// changes while data flows, and either side ending at a random moment. In
// every round each byte must arrive exactly once and in order, never before
// half the smallest delay that could have applied to it, the end must come
// after the last byte, and the pipe must hold no more than the chunks its
// queue has room for.
//
// Seeded: the seed is printed and named by every failure; LAGOMAT_SAAT=<seed>
// repeats the same random choices (the machine's timing still varies), and
// LAGOMAT_RUNDEN=<n> runs more rounds than the default.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "hilfen/netz.hpp"
#include "proxy/leitung.hpp"

namespace lagomat {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using boost::system::error_code;
using testhilfe::Bytes;
using testhilfe::tcp;

constexpr int standardRunden = 8;
// No new round starts after this (unless the seed or the rounds were given, so
// that a seed repeats every round); each round must end within its own deadline.
constexpr auto zeitrahmen = 8s;
constexpr auto rundenFrist = 60s;
constexpr std::size_t leseGroesse = 65536;
// Small kernel buffers between pipe and receiver, so that a stalled receiver
// soon stops the pipe's writer and the queue's bound shows.
constexpr int kernPuffer = 32 * 1024;
constexpr std::int64_t pings[] = {0, 10, 20, 40, 80, 120};

std::uint64_t zahlAusUmgebung(const char* name, std::uint64_t sonst) {
  const char* wert = std::getenv(name);
  return wert && *wert ? std::stoull(wert) : sonst;
}

// What one round does, drawn from the seed.
struct Plan {
  std::size_t platz;         // the queue's room, in chunks
  int schritte;              // the sender's writes before it ends or trickles
  int vorab;                 // chunks handed in before the reader starts
  std::int64_t ping;         // the delay at the start
  bool empfaengerEndet;      // the receiver closes; else the sender ends
  bool senderSchliesst;      // the sender closes its socket, else shuts down sending
  std::size_t endeNach;      // the receiver closes after this many bytes
  std::uint64_t saatSender, saatEmpfaenger;
};

Plan planeRunde(std::mt19937_64& z) {
  auto zahl = [&](std::int64_t a, std::int64_t b) {
    return std::uniform_int_distribution<std::int64_t>(a, b)(z);
  };
  Plan p{};
  const auto platz = zahl(1, 8);
  p.platz = static_cast<std::size_t>(platz);
  p.schritte = static_cast<int>(zahl(10, 50));
  p.vorab = static_cast<int>(zahl(0, std::min<std::int64_t>(2, platz)));
  p.ping = pings[zahl(0, std::size(pings) - 1)];
  p.empfaengerEndet = zahl(0, 2) == 0;
  p.senderSchliesst = zahl(0, 3) == 0;
  p.endeNach = static_cast<std::size_t>(zahl(0, 400'000));
  p.saatSender = z();
  p.saatEmpfaenger = z();
  return p;
}

// Bytes [von, bis) of the stream, written or received at `zeit`: for a write
// the moment before it began, for a read the moment it ended.
struct Abschnitt {
  Uhr::time_point zeit;
  std::size_t von, bis;
};

// A change of the delay: set after `vor` and before `nach`.
struct PingWechsel {
  Uhr::time_point vor, nach;
  std::int64_t wert;
};

// The smallest delay the writer can have read for a chunk that was sent at `s`
// and received at `r`: it reads the delay between the two, so any value that
// held at some moment in between may be the one.
std::int64_t kleinsterPing(const std::vector<PingWechsel>& wechsel, Uhr::time_point s,
                           Uhr::time_point r) {
  auto kleinster = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < wechsel.size(); ++i) {
    const bool gesetzt = wechsel[i].vor <= r;
    const bool nochGueltig = i + 1 == wechsel.size() || wechsel[i + 1].nach >= s;
    if (gesetzt && nochGueltig) kleinster = std::min(kleinster, wechsel[i].wert);
  }
  return kleinster;
}

// What the pipe holds, seen by its copy of each read (on the relay thread).
// Every chunk it has not yet written is one of the last `platz` + 1 made (the
// queue and the one the writer holds); written bytes are received or wait in
// the kernel (`spielraum`, with the receiver's last read not yet counted).
struct Haltung {
  std::size_t platz = 0, spielraum = 0;
  std::atomic<std::size_t> gesendet{0};   // bytes the sender has begun to write
  std::atomic<std::size_t> empfangen{0};  // bytes the receiver has counted
  std::vector<std::size_t> stuecke;       // sizes of the chunks made, in order
  std::size_t gemacht = 0;                // their sum
  std::mutex mu;
  std::string fehler;  // the first breach

  void pruefe(std::size_t neu) {
    std::size_t offen = 0;  // the most that can still be unwritten
    for (std::size_t i = 0; i < std::min(stuecke.size(), platz + 1); ++i) {
      offen += stuecke[stuecke.size() - 1 - i];
    }
    const auto gesendetJetzt = gesendet.load();
    const auto empfangenJetzt = empfangen.load();
    std::ostringstream f;
    if (gemacht + neu > gesendetJetzt) {
      f << "the pipe holds " << gemacht + neu << " bytes, but only " << gesendetJetzt
        << " were sent";
    } else if (gemacht > empfangenJetzt + offen + spielraum) {
      f << "the pipe took " << gemacht - empfangenJetzt
        << " bytes beyond those received, more than " << offen << " in its last " << platz + 1
        << " chunks and " << spielraum << " in the kernel";
    }
    if (f.str().empty()) return;
    std::lock_guard lock(mu);
    if (fehler.empty()) fehler = f.str();
  }
};

Haltung* haltung = nullptr;  // the running round's

Bytes zaehlendeKopie(std::span<const std::uint8_t> gelesen) {
  haltung->pruefe(gelesen.size());
  haltung->stuecke.push_back(gelesen.size());
  haltung->gemacht += gelesen.size();
  return Kopiere(gelesen);
}

// Runs one asynchronous operation of `s` on its own io_context until it
// completes or `bis` has passed (then it is cancelled).
template <class Sock, class Start>
std::pair<error_code, std::size_t> mitFrist(Sock& s, Uhr::time_point bis, Start start) {
  bool fertig = false;
  std::pair<error_code, std::size_t> ergebnis;
  start([&](error_code ec, std::size_t n) {
    ergebnis = {ec, n};
    fertig = true;
  });
  auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(bis - Uhr::now());
  testhilfe::laufe(testhilfe::kontextVon(s), fertig, s, std::max(rest, 0ms));
  return ergebnis;
}

// One round: a pipe between two socket pairs on a relay thread of its own, the
// sender on a thread, the receiver on the test's thread.
class Runde {
 public:
  explicit Runde(const Plan& p) : plan_(p) {
    auto ln = testhilfe::lauscher(kHaupt_);
    von_.connect(ln.local_endpoint());
    quelle_ = tcp::socket(kSender_, tcp::v4(), testhilfe::nimmAn(ln)->release());
    quelle_.set_option(tcp::no_delay(true));
    ziel_.open(tcp::v4());
    ziel_.set_option(asio::socket_base::receive_buffer_size(kernPuffer));
    ziel_.connect(ln.local_endpoint());
    auto nach = std::move(*testhilfe::nimmAn(ln));
    nach.set_option(asio::socket_base::send_buffer_size(kernPuffer));
    nach.set_option(tcp::no_delay(true));
    asio::socket_base::send_buffer_size senden;
    asio::socket_base::receive_buffer_size empfangen;
    nach.get_option(senden);
    ziel_.get_option(empfangen);
    // A write may overshoot the send buffer by one segment; one read may be
    // taken and not yet counted.
    haltung_.spielraum =
        static_cast<std::size_t>(senden.value() + empfangen.value()) + 3 * leseGroesse;
    haltung_.platz = p.platz;
    nach_ = tcp::socket(relais_.kontext, tcp::v4(), nach.release());
  }

  ~Runde() {
    beende();
    haltung = nullptr;
  }

  // Runs the round; gives the first breach, or nothing.
  std::optional<std::string> laufe() {
    ende_ = Uhr::now() + rundenFrist;
    ping_ = plan_.ping;
    wechsel_.push_back({Uhr::time_point::min(), Uhr::time_point::min(), plan_.ping});
    std::mt19937_64 z(plan_.saatSender);
    std::vector<stueck> vorab;
    for (int i = 0; i < plan_.vorab; ++i) {
      auto daten = zufallsBytes(z, std::uniform_int_distribution<std::size_t>(1, 300)(z));
      vorab.push_back({merkeGesendet(daten), daten});
      haltung_.stuecke.push_back(daten.size());
      haltung_.gemacht += daten.size();
    }
    haltung = &haltung_;
    asio::co_spawn(relais_.kontext,
                   leite(ping_, von_, nach_, std::move(vorab), plan_.platz, zaehlendeKopie),
                   [this](std::exception_ptr) { fertig_ = true; });
    std::thread sender([this] { sende(); });
    auto empfangsFehler = empfange();
    sender.join();
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(ende_ - Uhr::now());
    if (!testhilfe::warteBis([this] { return fertig_.load(); }, rest + 1ms)) {
      return "the pipe did not end";
    }
    if (empfangsFehler) return empfangsFehler;
    const bool quelleOffen = plan_.empfaengerEndet || !plan_.senderSchliesst;
    if (quelleOffen && !testhilfe::liesBisEnde(quelle_).geschlossen) {
      return "the pipe ended without closing its source";
    }
    {
      std::lock_guard lock(haltung_.mu);
      if (!haltung_.fehler.empty()) return haltung_.fehler;
    }
    return pruefeDaten();
  }

 private:
  static Bytes zufallsBytes(std::mt19937_64& z, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(z());
    return b;
  }

  // Logs bytes as sent now (before they are written) and gives the time.
  Uhr::time_point merkeGesendet(const Bytes& b) {
    const auto t = Uhr::now();
    const auto von = daten_.size();
    daten_.insert(daten_.end(), b.begin(), b.end());
    gesendet_.push_back({t, von, daten_.size()});
    haltung_.gesendet += b.size();
    return t;
  }

  bool schreibe(const Bytes& b) {
    merkeGesendet(b);
    auto [ec, n] = mitFrist(quelle_, ende_, [&](auto fertig) {
      asio::async_write(quelle_, asio::buffer(b), fertig);
    });
    return !ec;
  }

  // The sender: writes of random sizes with random pauses, the delay changed
  // now and then; then it ends its side, or, when the receiver ends the round,
  // goes on writing a byte at a time until the pipe refuses it.
  void sende() {
    std::mt19937_64 z(plan_.saatSender ^ 0x5e4d);
    auto zahl = [&](std::size_t a, std::size_t b) {
      return std::uniform_int_distribution<std::size_t>(a, b)(z);
    };
    bool offen = true;
    for (int i = 0; i < plan_.schritte && offen; ++i) {
      const auto art = zahl(0, 99);
      const std::size_t groesse = art < 45   ? zahl(1, 512)
                                  : art < 80 ? zahl(513, 16 * 1024)
                                  : art < 96 ? zahl(16 * 1024, 256 * 1024)
                                             : zahl(256 * 1024, 1024 * 1024);
      offen = schreibe(zufallsBytes(z, groesse));
      if (zahl(0, 99) < 15) {
        const auto vor = Uhr::now();
        const auto wert = pings[zahl(0, std::size(pings) - 1)];
        ping_ = wert;
        wechsel_.push_back({vor, Uhr::now(), wert});
      }
      const auto pause = zahl(0, 99);
      if (pause >= 50) {
        const auto mikros = pause < 80 ? zahl(0, 3000) : zahl(3000, 30000);
        std::this_thread::sleep_for(std::chrono::microseconds(mikros));
      }
    }
    error_code egal;
    if (plan_.empfaengerEndet) {
      rieseln_ = true;
      while (offen && Uhr::now() < ende_) {
        offen = schreibe(zufallsBytes(z, 1));
        std::this_thread::sleep_for(2ms);
      }
    } else if (plan_.senderSchliesst) {
      quelle_.close(egal);
    } else {
      quelle_.shutdown(tcp::socket::shutdown_send, egal);
    }
  }

  // The receiver: reads, stalling now and then, until the end or, when it ends
  // the round, until it has its bytes or the sender only trickles; gives what
  // went wrong.
  std::optional<std::string> empfange() {
    std::mt19937_64 z(plan_.saatEmpfaenger);
    auto zahl = [&](std::size_t a, std::size_t b) {
      return std::uniform_int_distribution<std::size_t>(a, b)(z);
    };
    int stockungen = 3;
    Bytes puffer(leseGroesse);
    for (;;) {
      if (plan_.empfaengerEndet && (empfangen_.size() >= plan_.endeNach || rieseln_)) {
        ziel_.close();
        return std::nullopt;
      }
      if (stockungen > 0 && zahl(0, 99) < 5) {
        --stockungen;
        std::this_thread::sleep_for(std::chrono::milliseconds(zahl(20, 150)));
      }
      auto [ec, n] = mitFrist(ziel_, ende_, [&](auto fertig) {
        ziel_.async_read_some(asio::buffer(puffer), fertig);
      });
      if (n > 0) {
        const auto von = empfangen_.size();
        empfangen_.insert(empfangen_.end(), puffer.begin(),
                          puffer.begin() + static_cast<std::ptrdiff_t>(n));
        empfangene_.push_back({Uhr::now(), von, empfangen_.size()});
        haltung_.empfangen = empfangen_.size();
      }
      if (ec == asio::error::eof) return std::nullopt;
      if (ec) return "the receiver's read failed: " + ec.message();
    }
  }

  // Every byte exactly once and in order (all of them when the sender ended
  // the round), and none before half the smallest delay that could apply.
  std::optional<std::string> pruefeDaten() const {
    std::ostringstream f;
    auto gleich = std::mismatch(empfangen_.begin(), empfangen_.end(), daten_.begin(), daten_.end());
    if (empfangen_.size() > daten_.size() || gleich.first != empfangen_.end()) {
      f << "received " << empfangen_.size() << " bytes of " << daten_.size()
        << " sent; the first wrong one is byte " << gleich.first - empfangen_.begin();
      return f.str();
    }
    if (!plan_.empfaengerEndet && empfangen_.size() != daten_.size()) {
      f << "the end came after " << empfangen_.size() << " of " << daten_.size() << " bytes";
      return f.str();
    }
    for (std::size_t i = 0, j = 0; i < gesendet_.size() && j < empfangene_.size();) {
      const auto& s = gesendet_[i];
      const auto& r = empfangene_[j];
      if (std::max(s.von, r.von) < std::min(s.bis, r.bis)) {
        const auto ping = kleinsterPing(wechsel_, s.zeit, r.zeit);
        const auto frueh = s.zeit + std::chrono::microseconds(ping * 500) - r.zeit;
        if (frueh > 0ns) {
          f << "byte " << std::max(s.von, r.von) << " arrived "
            << std::chrono::duration<double, std::milli>(frueh).count()
            << " ms before half the smallest delay that applied (" << ping << " ms)";
          return f.str();
        }
      }
      if (s.bis <= r.bis) ++i; else ++j;
    }
    return std::nullopt;
  }

  // Ends a pipe that a failed round left running, on its own thread, and
  // waits for it before the sockets go.
  void beende() {
    if (!fertig_) {
      asio::post(relais_.kontext, [this] {
        schliesse(von_);
        schliesse(nach_);
      });
      testhilfe::warteBis([this] { return fertig_.load(); }, 30s);
    }
  }

  Plan plan_;
  testhilfe::Faden relais_;
  asio::io_context kHaupt_, kSender_;
  tcp::socket von_{relais_.kontext}, nach_{relais_.kontext};
  tcp::socket quelle_{kSender_}, ziel_{kHaupt_};
  std::atomic<std::int64_t> ping_{0};
  std::atomic<bool> fertig_{false};
  std::atomic<bool> rieseln_{false};  // the sender has made its writes and trickles
  Uhr::time_point ende_;
  Haltung haltung_;
  // Written by the sender thread, read once it has ended.
  Bytes daten_;
  std::vector<Abschnitt> gesendet_;
  std::vector<PingWechsel> wechsel_;
  // The receiver's, on the test's thread.
  Bytes empfangen_;
  std::vector<Abschnitt> empfangene_;
};

std::string beschreibe(const Plan& p) {
  std::ostringstream t;
  t << "platz " << p.platz << ", " << p.schritte << " writes, " << p.vorab << " handed in, ping "
    << p.ping << ", "
    << (p.empfaengerEndet ? "the receiver closes after " + std::to_string(p.endeNach) + " bytes"
        : p.senderSchliesst ? "the sender closes"
                            : "the sender shuts down sending");
  return t.str();
}

TEST(LeitungZufall, JedesByteEinmalInReihenfolgeUndNichtVorDerZeit) {
  const bool gegeben = std::getenv("LAGOMAT_SAAT") || std::getenv("LAGOMAT_RUNDEN");
  std::random_device zufall;
  const auto saat = zahlAusUmgebung("LAGOMAT_SAAT", zufall() * 0x100000000ull + zufall());
  const auto runden = zahlAusUmgebung("LAGOMAT_RUNDEN", standardRunden);
  std::cout << "LAGOMAT_SAAT=" << saat << " (" << runden << " rounds)\n";
  std::mt19937_64 z(saat);
  const auto beginn = Uhr::now();
  std::uint64_t gelaufen = 0;
  for (; gelaufen < runden; ++gelaufen) {
    if (!gegeben && Uhr::now() - beginn > zeitrahmen) break;
    const auto plan = planeRunde(z);
    auto fehler = Runde(plan).laufe();
    ASSERT_FALSE(fehler) << "LAGOMAT_SAAT=" << saat << ", round " << gelaufen + 1 << " ("
                         << beschreibe(plan) << "): " << *fehler;
  }
  std::cout << gelaufen << " rounds in "
            << std::chrono::duration<double>(Uhr::now() - beginn).count() << " s\n";
}

}  // namespace
}  // namespace lagomat
