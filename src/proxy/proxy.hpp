// The relay: listens on the loopback, dials the server for every Minecraft
// connection, rewrites the handshake and relays both directions with a delay.
//
// A relay runs on several single-threaded executors, one per relay thread.
// Each accepted connection is pinned to one of them in turn, and all of its
// work, and every touch of its entries in the registry of open sockets, runs
// there; `Stopp` posts the closing to every one. Other threads talk to a
// `Proxy` only through its atomics, `Stopp` and `Starte`, so the data path takes
// no lock and never waits on them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "grundlagen/netz.hpp"
#include "plattform/plattform.hpp"
#include "proxy/gestaltung.hpp"
#include "proxy/messung.hpp"
#include "proxy/rundlaufschaetzung.hpp"
#include "proxy/waehlen.hpp"

namespace lagomat {

// A text that is replaced whole; readers get the old or the new one, never a mix.
class AtomarerText {
 public:
  void speichere(std::string text) {
    wert_.store(std::make_shared<const std::string>(std::move(text)));
  }
  std::string Lade() const { return *wert_.load(); }

 private:
  std::atomic<std::shared_ptr<const std::string>> wert_{std::make_shared<const std::string>()};
};

// A registered stream, as Stopp and the once-a-second sampling see it:
// something to close, and for a server connection its round trip.
class Schliessbar {
 public:
  virtual void schliesseJetzt() = 0;
  // A server connection samples the kernel's round trip for this second and
  // gives its figure; anything else, or one with no figure yet, nothing.
  virtual std::optional<Rundlaufstand> miss() = 0;

 protected:
  ~Schliessbar() = default;
};

// The kernel's round-trip figures of a relay socket (the platform's call).
inline std::optional<plattform::Rundlaufwerte> RundlaufVon(boost::asio::ip::tcp::socket& s) {
  return plattform::Rundlaufzeit(static_cast<std::uintptr_t>(s.native_handle()));
}

// One relay thread's share of a relay: its executor, its registry of open
// sockets, the wait that Stopp ends, its once-a-second timer and what its
// writers record. Touched only on that executor, but for the record, which
// the control side reads, and `rundlaufSeit`, which the other relay threads
// read.
struct Bereich {
  Bereich(boost::asio::any_io_executor e, messung::Uhr::time_point beginn)
      : ex(std::move(e)), halt(ex, boost::asio::steady_timer::time_point::max()), takt(ex), zeitbuch(beginn) {}
  void schliesseAlles();

  boost::asio::any_io_executor ex;
  boost::asio::steady_timer halt;  // ended (operation_aborted) by Stopp
  boost::asio::steady_timer takt;  // the sampling's, ended by Stopp
  std::set<Schliessbar*> offen;
  bool gestoppt = false;
  messung::Zeitbuch zeitbuch;
  // Since when the longest-lived server connection with a figure is
  // registered (relay clock ticks); none: the largest value.
  std::atomic<std::int64_t> rundlaufSeit{INT64_MAX};
};

class Proxy : public std::enable_shared_from_this<Proxy> {
 public:
  // `kontexte`: at least one executor, each served by exactly one thread; the
  // listeners `lns` (127.0.0.1 first, then [::1]) run on the first. `ziel` is
  // the target text, `ping` the first delay.
  Proxy(const std::vector<boost::asio::any_io_executor>& kontexte, Waehlen waehlen, std::string ziel,
        std::vector<boost::asio::ip::tcp::acceptor> lns, std::int64_t ping);

  std::atomic<std::int64_t> Ping{0};          // extra round-trip delay in ms
  std::atomic<std::int64_t> Verbindungen{0};  // connection handlers now running
  std::atomic<std::int64_t> Versuche{0};      // connections accepted since the start
  AtomarerText Letzte;                        // outcome of the latest dial
  std::atomic<std::int64_t> Rundlauf{-1};     // the server's round trip in µs (rundlaufschaetzung.hpp); -1: none yet
  const messung::Uhr::time_point beginn;      // the relay's second 0, from its start
  const std::string Ziel;                     // "host:port", the host bracketed if it has a colon
  std::vector<boost::asio::ip::tcp::acceptor> lns;  // 127.0.0.1 first, then [::1]
  const std::vector<boost::asio::ip::tcp::endpoint> eigene;  // the listeners' addresses
  const Waehlen waehlen;
  const Namensdienst namen;  // the lookups of this relay's dials
  Gestaltung gestaltung;     // the options beyond the delay, read by every writer

  // Takes the options at once: running connections follow with their next
  // chunk. In Ziel mode the addition is computed anew from the target in
  // `Ping`, so call it again after `Ping` changed there. Any thread.
  void Stelle(const Erweitert& e);

  // Holds both directions for the freeze's length from now on. Any thread.
  void AussetzerJetzt();

  // Closes the listeners and every registered socket, ends the dials under way
  // and makes every later registration close its socket at once. Done once
  // that has run on every relay thread, without waiting for any task. Awaited
  // on an executor that is not one of the relay's own (the control side's).
  boost::asio::awaitable<void> Stopp();

  // The share of the relay thread that runs `ex`, which must be one given to the
  // relay: any other executor is a fault and ends the program.
  Bereich& BereichVon(const boost::asio::any_io_executor& ex);

  // The executor of relay thread `i`, counted round.
  const boost::asio::any_io_executor& kontext(std::size_t i) const;

  // Starts the once-a-second sampling on every relay thread: the round trip of
  // its server connections, and on the first one the second's entry of the
  // graph. It ends with Stopp.
  void MissJedeSekunde();

  // What the page shows of the relay at `jetzt`. Any thread.
  Messbild Messung(messung::Uhr::time_point jetzt) const;

 private:
  boost::asio::awaitable<void> takt(std::shared_ptr<Proxy> selbst, Bereich& b, bool bild);
  void missRundlauf(Bereich& b);
  void haltSekundeFest(messung::Uhr::time_point jetzt);
  void gestalteJedeSekunde(messung::Uhr::time_point jetzt);
  std::int64_t zusatzJetzt(messung::Uhr::time_point jetzt) const;
  std::optional<Messbild::Erweitert> erweitertBild(messung::Uhr::time_point jetzt) const;

  // The first relay thread's own: its draws for the freezes, and whether the
  // addition in Ziel mode was computed from a known round trip.
  std::uint64_t zufall_;
  bool zielMitServer_ = false;

  std::vector<std::unique_ptr<Bereich>> bereiche_;
  std::array<messung::Sekundenbild, messung::Sekunden> verlauf_;
};

// Registers a socket with its relay thread's share for the life of this
// object, so that Stopp closes it; once the relay has been stopped it closes
// the socket at once instead. Made and destroyed on the socket's executor.
// `Strom` is the relay's TCP socket, or a test's stream in its place.
template <typename Strom>
class Anmeldung final : Schliessbar {
 public:
  // `server`: the connection to the server, whose round trip is sampled.
  Anmeldung(Proxy& p, Strom& s, bool server = false)
      : b_(p.BereichVon(s.get_executor())),
        s_(s),
        server_(server),
        seit_(messung::Uhr::now().time_since_epoch().count()) {
    if (b_.gestoppt) schliesse(s_);
    else b_.offen.insert(this);
  }
  ~Anmeldung() { b_.offen.erase(this); }
  Anmeldung(const Anmeldung&) = delete;
  Anmeldung& operator=(const Anmeldung&) = delete;

  void schliesseJetzt() override { schliesse(s_); }
  std::optional<Rundlaufstand> miss() override {
    if (!server_) return std::nullopt;
    if (auto werte = RundlaufVon(s_)) schaetzung_.Nimm(*werte);
    const auto us = schaetzung_.Wert();
    if (!us) return std::nullopt;
    return Rundlaufstand{seit_, *us};
  }
  // The server connection's round trip, which its dial starts.
  Rundlaufschaetzung& schaetzung() { return schaetzung_; }

 private:
  Bereich& b_;
  Strom& s_;
  const bool server_;
  const std::int64_t seit_;
  Rundlaufschaetzung schaetzung_;
};

struct StartErgebnis {
  std::shared_ptr<Proxy> proxy;  // none on failure
  std::string fehler;            // empty on success
};

// Resolves `server`, listens on 127.0.0.1 (and [::1] where possible) at `port`
// on the first of `kontexte` and spreads the accepted connections over all of
// them; each must be served by exactly one thread. Fails with "Port <port> ist
// schon belegt" when 127.0.0.1 cannot be listened on.
StartErgebnis Starte(const std::vector<boost::asio::any_io_executor>& kontexte,
                     std::string_view server, std::int64_t port, std::int64_t ping,
                     Waehlen waehlen = {});

// The same on one relay thread.
inline StartErgebnis Starte(boost::asio::any_io_executor ex, std::string_view server,
                            std::int64_t port, std::int64_t ping, Waehlen waehlen = {}) {
  return Starte(std::vector{std::move(ex)}, server, port, ping, std::move(waehlen));
}

}  // namespace lagomat
