// Any bytes as one request to the control server: through the HTTP reader, the
// access guard and the router. The server must answer or close, and keep serving.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <boost/asio.hpp>

#include "steuerung/api.hpp"
#include "steuerung/http_server.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

void pruefe(bool bedingung) {
  if (!bedingung) std::abort();
}

// The control server on its own threads, with a relay executor and no way out.
struct Server {
  asio::io_context relais{1};
  asio::executor_work_guard<asio::io_context::executor_type> arbeit{relais.get_executor()};
  asio::io_context steuer;
  std::uint16_t port = 0;
  std::unique_ptr<lagomat::Steuerung> steuerung;
  std::vector<std::thread> faeden;

  Server() {
    auto ln = std::get<tcp::acceptor>(lagomat::LauscheSteuerung(steuer, 0));
    port = ln.local_endpoint().port();
    steuerung = std::make_unique<lagomat::Steuerung>(
        lagomat::Steuerung::Anschluesse{{relais.get_executor()}, "127.0.0.1:" + std::to_string(port),
                                        std::chrono::steady_clock::now(),
                                        [](const lagomat::Einstellungen&) {}, [](int) {}},
        lagomat::Einstellungen{});
    lagomat::Bediene(steuer, std::move(ln), [this](const lagomat::Anfrage& a) { return steuerung->Beantworte(a); });
    faeden.emplace_back([this] { relais.run(); });
    for (int i = 0; i < 2; ++i) faeden.emplace_back([this] { steuer.run(); });
    for (auto& f : faeden) f.detach();
  }
};

// Sends the bytes, closes the sending side and reads until the server closes.
std::string frage(std::uint16_t port, std::string_view roh) {
  asio::io_context k;
  tcp::socket s(k);
  s.connect({asio::ip::address_v4::loopback(), port});
  boost::system::error_code ec;
  asio::write(s, asio::buffer(roh), ec);
  s.shutdown(tcp::socket::shutdown_send, ec);
  std::string antwort;
  asio::read(s, asio::dynamic_buffer(antwort), ec);
  return antwort;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  // Never destroyed: its threads run detached to the end of the process, and
  // destroying a context that a thread still runs would hang the exit.
  static Server& server = *new Server;
  const std::string_view roh(reinterpret_cast<const char*>(daten), groesse);
  // Starting a relay may look up names outside the loopback, and an end request
  // leaves a waiting thread behind: both stay out of this run.
  if (roh.find("/start") != std::string_view::npos || roh.find("/ende") != std::string_view::npos) {
    return -1;
  }
  auto antwort = frage(server.port, roh);
  pruefe(antwort.empty() || antwort.rfind("HTTP/1.", 0) == 0);
  // Whatever came before, a proper request is still answered.
  auto status = frage(server.port, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" +
                                       std::to_string(server.port) + "\r\nConnection: close\r\n\r\n");
  pruefe(status.rfind("HTTP/1.1 200", 0) == 0);
  return 0;
}
