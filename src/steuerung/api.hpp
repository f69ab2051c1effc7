// The control API: the shared control state and the handlers that start,
// retune and stop the relay, answer the status document and end the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "proxy/proxy.hpp"
#include "steuerung/anfrage.hpp"
#include "steuerung/einstellungen.hpp"

namespace lagomat {

// The control page, compiled into the program.
extern const std::string_view seite;

class Steuerung {
 public:
  using Uhr = std::chrono::steady_clock;

  struct Anschluesse {
    std::vector<boost::asio::any_io_executor> relais;  // the relay threads' executors, one each
    std::string lauschAdresse;            // "127.0.0.1:<port>" of the control server
    Uhr::time_point start;                // process start: the first `zuletzt`
    std::function<void(const Einstellungen&)> speichere = [](const Einstellungen&) {};
    std::function<void(int)> beende;      // ends the process
  };

  Steuerung(Anschluesse anschluesse, Einstellungen einst);

  // Passes the request through the access guard and on to its handler.
  Antwort Beantworte(const Anfrage& a);

 private:
  Antwort status();
  Antwort start(std::string_view body);
  Antwort ping(std::string_view body);
  Antwort stopp();
  Antwort ende();
  void wache(Uhr::time_point t);

  Anschluesse an_;
  std::mutex mu;  // guards the four below
  std::shared_ptr<Proxy> proxy;
  std::string meldung = "Aus";
  Einstellungen einst;
  Uhr::time_point zuletzt;
};

}  // namespace lagomat
