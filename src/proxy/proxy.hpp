// The relay: listens on the loopback, dials the server for every Minecraft
// connection, rewrites the handshake and relays both directions with a delay.
//
// All of a connection's work runs on the relay's executor, and so does every
// touch of the registry of open sockets: `Stopp` posts its closing there. Other
// threads talk to a `Proxy` only through its atomics, `Stopp` and `Starte`, so
// the data path takes no lock and never waits on them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "proxy/waehlen.hpp"

namespace lagomat {

// A text that is replaced whole; readers get the old or the new one, never a mix.
class AtomarerText {
 public:
  void speichere(std::string text) {
    wert_.store(std::make_shared<const std::string>(std::move(text)));
  }
  std::string lade() const { return *wert_.load(); }

 private:
  std::atomic<std::shared_ptr<const std::string>> wert_{std::make_shared<const std::string>()};
};

// How connections reach the server: the lookup for names, and the time limit
// that covers lookup and connect together.
struct Waehlen {
  Namenssuche suche = sucheImSystem;
  std::chrono::milliseconds frist = std::chrono::seconds(10);
};

class Proxy : public std::enable_shared_from_this<Proxy> {
 public:
  Proxy(boost::asio::any_io_executor ex, Waehlen waehlen)
      : waehlen(std::move(waehlen)), ex_(ex), halt_(ex, boost::asio::steady_timer::time_point::max()) {}

  std::atomic<std::int64_t> Ping{0};          // extra round-trip delay in ms
  std::atomic<std::int64_t> Verbindungen{0};  // connection handlers now running
  std::atomic<std::int64_t> Versuche{0};      // connections accepted since the start
  AtomarerText Letzte;                        // outcome of the latest dial
  std::string Ziel;                           // "host:port", the host bracketed if it has a colon
  std::vector<boost::asio::ip::tcp::acceptor> lns;  // 127.0.0.1 first, then [::1]
  const Waehlen waehlen;

  // Closes the listeners and every registered socket, ends the dials under way
  // and makes every later registration close its socket at once. Returns once
  // that is done, without waiting for any task. Not to be called on the
  // relay's own executor.
  void Stopp();

  // On the relay's executor only: whether Stopp has run, and a wait that
  // Stopp ends (with operation_aborted).
  bool gestoppt() const { return gestoppt_; }
  boost::asio::steady_timer& halt() { return halt_; }

  const boost::asio::any_io_executor& executor() const { return ex_; }

 private:
  friend class Anmeldung;
  void schliesseAlles();

  boost::asio::any_io_executor ex_;
  boost::asio::steady_timer halt_;
  std::set<boost::asio::ip::tcp::socket*> offen;
  bool gestoppt_ = false;
};

// Registers a socket with its relay for the life of this object, so that Stopp
// closes it; once the relay has been stopped it closes the socket at once
// instead. Made and destroyed on the relay's executor.
class Anmeldung {
 public:
  Anmeldung(Proxy& p, boost::asio::ip::tcp::socket& s);
  ~Anmeldung();
  Anmeldung(const Anmeldung&) = delete;
  Anmeldung& operator=(const Anmeldung&) = delete;

 private:
  Proxy& p_;
  boost::asio::ip::tcp::socket& s_;
};

struct StartErgebnis {
  std::shared_ptr<Proxy> proxy;  // none on failure
  std::string fehler;            // empty on success
};

// Resolves `server`, listens on 127.0.0.1 (and [::1] where possible) at `port`
// and starts accepting on `ex`, which must be served by exactly one thread.
// Fails with "Port <port> ist schon belegt" when 127.0.0.1 cannot be listened on.
StartErgebnis Starte(boost::asio::any_io_executor ex, std::string_view server, std::int64_t port,
                     std::int64_t ping, Waehlen waehlen = {});

}  // namespace lagomat
