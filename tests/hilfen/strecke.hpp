// A relay through the program to a fake server that the test holds: the
// server listens on the loopback, and /start points a fresh relay port at it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "hilfen/netz.hpp"
#include "hilfen/steuerclient.hpp"

namespace testhilfe {

class Strecke {
 public:
  Strecke(const Steuerclient& steuerung, asio::io_context& k, std::int64_t ping = 0)
      : server(lauscher(k)), relais(freierPort()), k_(k) {
    startAntwort = steuerung.start(koerper(ping)).body;
  }

  // Whether the start answered that the relay runs.
  bool laeuft() const { return startAntwort.find(R"("laeuft":true)") != std::string::npos; }

  std::uint16_t serverPort() const { return server.local_endpoint().port(); }

  // The /start body that points the relay at the server with `ping`.
  std::string koerper(std::int64_t ping) const {
    return startKoerper("127.0.0.1:" + std::to_string(serverPort()), relais, ping);
  }

  // A client connected through the relay, and the server's end of it.
  std::pair<tcp::socket, tcp::socket> verbinde() {
    auto c = testhilfe::verbinde(k_, relais);
    auto s = nimmAn(server);
    if (!s) throw std::runtime_error("the relay did not dial the server");
    return {std::move(c), std::move(*s)};
  }

  // The same, once a first frame that is no handshake ("02 01 00", relayed as
  // it is) has reached the server.
  std::pair<tcp::socket, tcp::socket> verbindeMitErstemFrame() {
    auto verbindung = verbinde();
    sende(verbindung.first, hex("02 01 00"));
    if (lies(verbindung.second, 3).size() != 3) throw std::runtime_error("the first frame did not arrive");
    return verbindung;
  }

  tcp::acceptor server;
  std::uint16_t relais;
  std::string startAntwort;

 private:
  asio::io_context& k_;
};

}  // namespace testhilfe
