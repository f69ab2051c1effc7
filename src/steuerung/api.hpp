// The control API: the shared control state and the handlers that start,
// retune and stop the relay, answer the status document and end the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "proxy/proxy.hpp"
#include "steuerung/anfrage.hpp"
#include "steuerung/einstellungen.hpp"
#include "steuerung/serverliste.hpp"
#include "steuerung/sperre.hpp"

namespace lagomat {

// The control page, compiled into the program.
extern const std::string_view seite;

// Made with std::make_shared: each exit watchdog holds it until it has run.
class Steuerung : public std::enable_shared_from_this<Steuerung> {
 public:
  using Uhr = std::chrono::steady_clock;
  using Starter = std::function<StartErgebnis(std::string_view server, std::int64_t port,
                                              std::int64_t ping)>;

  struct Anschluesse {
    std::vector<boost::asio::any_io_executor> relais;  // the relay threads' executors, one each
    // Where saves and starts run, which may block for seconds: a thread of
    // their own, which must end before the control side's context does.
    boost::asio::any_io_executor langsam;
    std::string lauschAdresse;            // "127.0.0.1:<port>" of the control server
    Uhr::time_point start;                // process start: the first `zuletzt`
    std::function<void(const Einstellungen&)> speichere = [](const Einstellungen&) {};
    std::function<void(int)> beende;      // ends the process
    std::chrono::milliseconds endeFrist = std::chrono::seconds(3);  // the exit watchdog's wait
    Starter starte;                       // starts the relay; empty: `Starte` on `relais`
    // The player's saved servers, read on `lesen`: a thread of its own, so
    // that a slow disk holds up neither the page nor a start. Without it the
    // list is empty. Its answer is waited for at most `listenFrist`.
    boost::asio::any_io_executor lesen;
    std::function<std::vector<serverliste::Gespeichert>()> gespeicherte;
    std::chrono::milliseconds listenFrist = std::chrono::seconds(3);
  };

  // `ex`: the control side's executor, on which the handlers and the exit
  // watchdogs run.
  Steuerung(boost::asio::any_io_executor ex, Anschluesse anschluesse, Einstellungen einst);

  // Passes the request through the access guard and on to its handler. Only
  // the handlers that read or change the control state wait for its lock, and
  // none of them holds a thread while it waits.
  boost::asio::awaitable<Antwort> Beantworte(Anfrage a);

 private:
  // `angekommen`: when the request arrived, which the status answer records.
  boost::asio::awaitable<Antwort> status(Uhr::time_point angekommen);
  boost::asio::awaitable<Antwort> start(std::string body, Uhr::time_point angekommen);
  boost::asio::awaitable<Antwort> ping(std::string body, Uhr::time_point angekommen);
  boost::asio::awaitable<Antwort> erweitert(std::string body, Uhr::time_point angekommen);
  boost::asio::awaitable<Antwort> aussetzer(Uhr::time_point angekommen);
  boost::asio::awaitable<Antwort> stopp(Uhr::time_point angekommen);
  boost::asio::awaitable<Antwort> messung();
  boost::asio::awaitable<Antwort> serverliste();
  Antwort ende();
  // `zweiter`: the one further look of an end request's watchdog.
  void starteWache(Uhr::time_point t, bool zweiter);
  boost::asio::awaitable<void> wache(std::shared_ptr<Steuerung> selbst, Uhr::time_point t, bool zweiter);
  Antwort statusDokument(Uhr::time_point angekommen);
  StartErgebnis starteRelais(const Einstellungen& e);
  boost::asio::awaitable<void> speichereAbseits();
  template <class Arbeit>
  boost::asio::awaitable<std::invoke_result_t<Arbeit>> abseits(Arbeit arbeit);

  boost::asio::any_io_executor ex_;
  Anschluesse an_;
  Sperre mu;  // the control lock; guards the five below
  std::shared_ptr<Proxy> proxy;
  std::string meldung = "Aus";
  Einstellungen einst;
  Uhr::time_point zuletzt;    // when the last status answer began
  Uhr::time_point angefragt;  // the latest arrival of a request that a status answer served
};

}  // namespace lagomat
