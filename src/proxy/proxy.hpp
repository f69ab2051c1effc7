// The relay: listens on the loopback, dials the server for every Minecraft
// connection, rewrites the handshake and relays both directions with a delay.
//
// All of a relay's sockets and tasks live on one executor (the relay's own
// thread). Other threads talk to a `Proxy` only through its atomics, `Stopp`
// and `Starte`, so the data path takes no lock and never waits on them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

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

class Proxy : public std::enable_shared_from_this<Proxy> {
 public:
  explicit Proxy(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

  std::atomic<std::int64_t> Ping{0};          // extra round-trip delay in ms
  std::atomic<std::int64_t> Verbindungen{0};  // connection handlers now running
  std::atomic<std::int64_t> Versuche{0};      // connections accepted since the start
  AtomarerText Letzte;                        // outcome of the latest dial
  std::string Ziel;                           // "host:port", the host bracketed if it has a colon
  std::vector<boost::asio::ip::tcp::acceptor> lns;  // 127.0.0.1 first, then [::1]

  // Closes the listeners and every registered connection, also those that try to
  // register later. Returns once that is done, without waiting for any task.
  void Stopp();

  // Registers (an) or removes a connection in `offen`, the connections that
  // Stopp closes. Registering fails, and closes the connection, once the relay
  // has been stopped.
  bool merke(boost::asio::ip::tcp::socket& c, bool an);

  // Whether Stopp has run.
  bool gestoppt();

  const boost::asio::any_io_executor& executor() const { return ex_; }

 private:
  void schliesseAlles();

  boost::asio::any_io_executor ex_;
  std::mutex mu;
  std::set<boost::asio::ip::tcp::socket*> offen;
  bool gestoppt_ = false;  // under mu
};

struct StartErgebnis {
  std::shared_ptr<Proxy> proxy;  // none on failure
  std::string fehler;            // empty on success
};

// Resolves `server`, listens on 127.0.0.1 (and [::1] where possible) at `port`
// and starts accepting on `ex`, which must be served by exactly one thread.
// Fails with "Port <port> ist schon belegt" when 127.0.0.1 cannot be listened on.
StartErgebnis Starte(boost::asio::any_io_executor ex, std::string_view server, std::int64_t port,
                     std::int64_t ping);

}  // namespace lagomat
