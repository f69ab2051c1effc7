// Lagomat: adds a chosen latency to a Minecraft connection. The entry starts the
// control server on the loopback, prints its address and serves until the page
// ends the program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "plattform/plattform.hpp"
#include "steuerung/api.hpp"
#include "steuerung/einstellungen.hpp"
#include "steuerung/fenster.hpp"
#include "steuerung/flaggen.hpp"
#include "steuerung/fundorte.hpp"
#include "steuerung/http_server.hpp"

namespace {

// The first "last status answer" is the process start, taken before main runs.
const auto prozessStart = std::chrono::steady_clock::now();

// How long a reading of the player's saved servers looks at new files; the
// route waits a second longer for it.
constexpr auto leseFrist = std::chrono::seconds(2);

// Handlers wait for the control lock without holding a thread, and what may
// block runs on a thread of its own: two serving threads keep the page
// answering even while one of them is busy for a moment.
constexpr int steuerFaeden = 2;

[[noreturn]] void beende(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

int lauf(int argc, char** argv) {
  using namespace lagomat;
  // Before anything can load a DLL: from the system folder only.
  plattform::SchuetzeDllSuche();
  plattform::BinaereAusgabe();
  auto flaggen = ParseFlaggen(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (flaggen.ende >= 0) {
    std::cerr << flaggen.ausgabe << std::flush;
    return flaggen.ende;
  }
  Einstellungen einst = StandardEinstellungen();
  const auto einstPfad = EinstellungsPfad();
  ladeEinstellungen(einst, einstPfad);

  boost::asio::io_context steuerKontext;
  auto ln = LauscheSteuerung(steuerKontext, flaggen.flaggen.ui);
  if (auto* fehler = std::get_if<std::string>(&ln)) {
    std::cout << "Oberflaeche: " << *fehler << std::endl;
    return 1;
  }
  auto& lauscher = std::get<boost::asio::ip::tcp::acceptor>(ln);
  const std::string lauschAdresse = "127.0.0.1:" + std::to_string(lauscher.local_endpoint().port());
  const std::string seitenAdresse = "http://" + lauschAdresse + "/";
  std::cout << "Oberflaeche: " << seitenAdresse << std::endl;

  // Once threads run, nothing may leave this function by an exception: a
  // running std::thread that is destroyed ends the process through
  // std::terminate. What throws from here on (no thread or no memory to be
  // had) ends the program as a failure to serve.
  boost::asio::thread_pool langsam(1);  // saves and starts, which may block
  boost::asio::thread_pool lesen(1);    // the player's saved servers, read from disk
  std::vector<std::unique_ptr<boost::asio::io_context>> relaisKontexte;
  std::vector<std::thread> relais, faeden;
  try {
    // The relay runs on threads of its own, so it never waits on the control
    // side: one per core, each serving its own context, so that a connection's
    // work stays on one thread and takes no lock.
    const unsigned kerne = std::max(1u, std::thread::hardware_concurrency());
    std::vector<boost::asio::any_io_executor> relaisExecutoren;
    for (unsigned i = 0; i < kerne; ++i) {
      auto& k = *relaisKontexte.emplace_back(std::make_unique<boost::asio::io_context>(1));
      relaisExecutoren.push_back(k.get_executor());
      relais.emplace_back([&k] {
        // Above normal threads: a game that fills every core must not hold back a due chunk.
        plattform::HebeVorrang(plattform::Vorrang::relais);
        auto arbeit = boost::asio::make_work_guard(k);
        k.run();
      });
    }

    auto steuerung = std::make_shared<Steuerung>(
        steuerKontext.get_executor(),
        Steuerung::Anschluesse{relaisExecutoren, langsam.get_executor(), lauschAdresse, prozessStart,
                               [einstPfad](const Einstellungen& e) { speichere(e, einstPfad); },
                               beende, std::chrono::seconds(3), Steuerung::Starter{}, lesen.get_executor(),
                               [] {
                                 return serverliste::Sammle(serverliste::HeimatDesSpielers(),
                                                            std::chrono::steady_clock::now() + leseFrist);
                               },
                               leseFrist + std::chrono::seconds(1)},
        einst);
    Bediene(steuerKontext, std::move(lauscher),
            [steuerung](Anfrage a) { return steuerung->Beantworte(std::move(a)); });
    for (int i = 0; i < steuerFaeden; ++i) faeden.emplace_back([&] { steuerKontext.run(); });
  } catch (...) {
    beende(1);
  }
  if (!flaggen.flaggen.keinfenster) {
    try {
      oeffneFenster(seitenAdresse);
    } catch (...) {
      // A window that cannot be opened is silent: the printed address still leads to the page.
    }
  }

  for (auto& f : faeden) f.join();  // serving never ends on its own
  for (auto& r : relais) r.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return lauf(argc, argv);
  } catch (...) {
    // Whatever throws before any thread runs ends the program as a failure to
    // serve, with its exit code and not through std::terminate.
    beende(1);
  }
}
