// Loopback helpers for tests: blocking socket operations with deadlines, run on
// the test's own io_context so that a test can never hang on a socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "hilfen/frist.hpp"

namespace testhilfe {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// An io_context served by a thread of its own, e.g. the relay's.
struct Faden {
  asio::io_context kontext{1};
  asio::executor_work_guard<asio::io_context::executor_type> arbeit{kontext.get_executor()};
  std::thread faden{[this] { kontext.run(); }};
  ~Faden() {
    arbeit.reset();
    kontext.stop();
    faden.join();
  }
};

// Runs `kontext` until `fertig` is set or the deadline passes; then cancels.
template <class Sock>
inline void laufe(asio::io_context& kontext, const bool& fertig, Sock& s,
                  std::chrono::milliseconds frist) {
  kontext.restart();
  auto ende = Uhr::now() + frist;
  while (!fertig && Uhr::now() < ende) kontext.run_one_for(ende - Uhr::now());
  if (!fertig) {
    boost::system::error_code egal;
    s.cancel(egal);
    kontext.restart();
    while (!fertig) kontext.run_one();
  }
}

inline asio::io_context& kontextVon(tcp::socket& s) {
  return static_cast<asio::io_context&>(s.get_executor().context());
}

// A free TCP port on 127.0.0.1 (bound once and released).
inline std::uint16_t freierPort() {
  asio::io_context k;
  tcp::acceptor a(k, {asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

// A TCP port free on both 127.0.0.1 and [::1] (each bound once and
// released), for a relay that must listen on both: a port free on 127.0.0.1
// alone may be another listener's on [::1], where the relay then goes without.
inline std::uint16_t freierPortAufBeiden() {
  for (int versuch = 0; versuch < 100; ++versuch) {
    asio::io_context k;
    tcp::acceptor v4(k, {asio::ip::address_v4::loopback(), 0});
    const auto port = v4.local_endpoint().port();
    tcp::acceptor v6(k);
    boost::system::error_code ec;
    v6.open(tcp::v6(), ec);
    if (!ec) v6.bind({asio::ip::address_v6::loopback(), port}, ec);
    if (!ec) return port;
  }
  return freierPort();
}

inline tcp::socket verbinde(asio::io_context& k, std::uint16_t port,
                            const std::string& adresse = "127.0.0.1") {
  tcp::socket s(k);
  s.connect({asio::ip::make_address(adresse), port});
  s.set_option(tcp::no_delay(true));
  return s;
}

inline void sende(tcp::socket& s, const Bytes& b) { asio::write(s, asio::buffer(b)); }
inline void sende(tcp::socket& s, const std::string& t) { asio::write(s, asio::buffer(t)); }

// Reads exactly n bytes, or what came before the deadline or the end.
inline Bytes lies(tcp::socket& s, std::size_t n, std::chrono::milliseconds frist = 10s) {
  Bytes b(n);
  bool fertig = false;
  std::size_t anzahl = 0;
  asio::async_read(s, asio::buffer(b), [&](boost::system::error_code, std::size_t k) {
    anzahl = k;
    fertig = true;
  });
  laufe(kontextVon(s), fertig, s, frist);
  b.resize(anzahl);
  return b;
}

// Reads whatever arrives until the peer closes or the deadline passes; gives the
// bytes and whether the connection ended.
struct BisEnde {
  Bytes daten;
  bool geschlossen = false;
};
inline BisEnde liesBisEnde(tcp::socket& s, std::chrono::milliseconds frist = 10s) {
  BisEnde e;
  bool fertig = false;
  e.daten.resize(1 << 16);
  std::size_t pos = 0;
  std::function<void(boost::system::error_code, std::size_t)> weiter;
  weiter = [&](boost::system::error_code ec, std::size_t k) {
    pos += k;
    if (ec) {
      e.geschlossen = ec != asio::error::operation_aborted;
      fertig = true;
      return;
    }
    if (pos == e.daten.size()) e.daten.resize(pos * 2);
    s.async_read_some(asio::buffer(e.daten.data() + pos, e.daten.size() - pos), weiter);
  };
  weiter({}, 0);
  laufe(kontextVon(s), fertig, s, frist);
  e.daten.resize(pos);
  return e;
}

// Accepts one connection on `ln` before the deadline.
inline std::optional<tcp::socket> nimmAn(tcp::acceptor& ln, std::chrono::milliseconds frist = 10s) {
  auto& k = static_cast<asio::io_context&>(ln.get_executor().context());
  std::optional<tcp::socket> s;
  bool fertig = false;
  ln.async_accept([&](boost::system::error_code ec, tcp::socket neu) {
    if (!ec) s = std::move(neu);
    fertig = true;
  });
  laufe(k, fertig, ln, frist);
  return s;
}

inline tcp::acceptor lauscher(asio::io_context& k) {
  return tcp::acceptor(k, {asio::ip::address_v4::loopback(), 0});
}

inline Bytes hex(const std::string& text) {
  Bytes b;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    b.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

}  // namespace testhilfe
