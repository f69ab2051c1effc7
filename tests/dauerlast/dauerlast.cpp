// Churn soak: many relayed connections through the program with random faults
// on both sides, stops and starts and delay changes in between. Afterwards the
// program's descriptors, threads and memory are back near their start, every
// stream that completed arrived byte for byte, and the program still answers.
// Bounded in count and in time; prints its figures.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "hilfen/programm.hpp"
#include "hilfen/strecke.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::tcp;
using testhilfe::Uhr;

constexpr int verbindungenGesamt = 10000;
constexpr int gleichzeitig = 32;
constexpr auto hoechstDauer = 300s;
constexpr auto alsTupel = asio::as_tuple(asio::use_awaitable);

// How one connection misbehaves. The server learns its part from the byte
// behind the empty first frame.
enum Fehler : std::uint8_t { keiner, serverSchliesst, serverSetztZurueck, clientSchliesst,
                             clientSetztZurueck, clientHalbZu, anzahlFehler };

struct Zaehler {
  std::atomic<int> gestartet{0}, vollstaendig{0}, abgebrochen{0}, verfaelscht{0};
  std::array<std::atomic<int>, anzahlFehler> jeFehler{};
};

void zuruecksetzen(tcp::socket& s) {
  boost::system::error_code egal;
  s.set_option(asio::socket_base::linger(true, 0), egal);
  s.close(egal);
}

// The fake server: echoes, or closes or resets right after the fault byte.
asio::awaitable<void> bediene(tcp::socket s) {
  std::array<std::uint8_t, 2> kopf{};
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(kopf), alsTupel);
  if (ec) co_return;
  if (kopf[1] == serverSchliesst) co_return;
  if (kopf[1] == serverSetztZurueck) {
    zuruecksetzen(s);
    co_return;
  }
  co_await asio::async_write(s, asio::buffer(kopf), alsTupel);
  std::vector<std::uint8_t> puffer(16384);
  for (;;) {
    auto [lesefehler, m] = co_await s.async_read_some(asio::buffer(puffer), alsTupel);
    if (m > 0) co_await asio::async_write(s, asio::buffer(puffer.data(), m), alsTupel);
    if (lesefehler) co_return;
  }
}

asio::awaitable<void> echoServer(tcp::acceptor& ln) {
  for (;;) {
    auto [ec, s] = co_await ln.async_accept(alsTupel);
    if (ec == asio::error::operation_aborted || !ln.is_open()) co_return;
    if (!ec) asio::co_spawn(ln.get_executor(), bediene(std::move(s)), asio::detached);
  }
}

// One connection through the relay: an empty first frame (relayed unchanged),
// the fault byte and random data; a clean stream must come back unchanged.
asio::awaitable<void> verbindung(std::uint16_t relais, Fehler f, std::size_t groesse,
                                 std::uint32_t saat, Zaehler& z) {
  tcp::socket s(co_await asio::this_coro::executor);
  auto [ec] = co_await s.async_connect({asio::ip::address_v4::loopback(), relais}, alsTupel);
  if (ec) {
    ++z.abgebrochen;  // refused between a stop and the next start
    co_return;
  }
  if (f == clientSchliesst) co_return;
  std::vector<std::uint8_t> daten(groesse + 2);
  std::mt19937 zufall(saat);
  for (auto& b : daten) b = static_cast<std::uint8_t>(zufall());
  daten[0] = 0x00;
  daten[1] = f;
  if (f == clientSetztZurueck) {
    co_await asio::async_write(s, asio::buffer(daten.data(), daten.size() / 2), alsTupel);
    zuruecksetzen(s);
    co_return;
  }
  asio::steady_timer frist(s.get_executor(), 30s);  // no stream may hang the soak
  frist.async_wait([&s](boost::system::error_code e) {
    if (!e) s.close();
  });
  auto [schreibfehler, gesendet] = co_await asio::async_write(s, asio::buffer(daten), alsTupel);
  if (f == clientHalbZu) s.shutdown(tcp::socket::shutdown_send, schreibfehler);
  std::vector<std::uint8_t> zurueck(daten.size());
  auto [lesefehler, gelesen] = co_await asio::async_read(s, asio::buffer(zurueck), alsTupel);
  frist.cancel();
  if (!std::equal(zurueck.begin(), zurueck.begin() + static_cast<std::ptrdiff_t>(gelesen), daten.begin())) {
    ++z.verfaelscht;
  } else if (f == keiner && gelesen == daten.size()) {
    ++z.vollstaendig;
  } else {
    ++z.abgebrochen;
  }
}

// Keeps `gleichzeitig` connections under way until all are made or time is up.
asio::awaitable<void> arbeiter(std::uint16_t relais, Zaehler& z, Uhr::time_point schluss,
                               std::uint32_t saat) {
  std::mt19937 zufall(saat);
  while (z.gestartet++ < verbindungenGesamt && Uhr::now() < schluss) {
    auto f = static_cast<Fehler>(zufall() % anzahlFehler);
    ++z.jeFehler[f];
    co_await verbindung(relais, f, 1 + zufall() % 20000, zufall(), z);
  }
}

struct Messung {
  long deskriptoren = 0, faeden = 0, speicherKb = 0;
};

Messung miss(pid_t pid) {
  Messung m;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/fd"))
    ++m.deskriptoren;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string zeile; std::getline(status, zeile);) {
    if (zeile.rfind("Threads:", 0) == 0) m.faeden = std::stol(zeile.substr(8));
    if (zeile.rfind("VmRSS:", 0) == 0) m.speicherKb = std::stol(zeile.substr(6));
  }
  return m;
}

// Connections that break off in every way, among stops, starts and delay
// changes, must neither corrupt a stream nor leave descriptors, threads or
// memory behind in the program.
TEST(Dauerlast, AbbruecheVerfaelschenNichtsUndHinterlassenKeineDeskriptorenFaedenOderSpeicher) {
  Programm programm({"-keinfenster", "-ui", "0"});
  const auto& api = programm.steuerung();
  asio::io_context k;
  testhilfe::Strecke strecke(api, k);
  ASSERT_TRUE(strecke.laeuft()) << strecke.startAntwort;
  const auto relais = strecke.relais;
  // One warm-up connection, so the figures before include what every run needs.
  asio::co_spawn(k, echoServer(strecke.server), asio::detached);
  Zaehler aufwaermen;
  asio::co_spawn(k, verbindung(relais, keiner, 1000, 1, aufwaermen), asio::detached);
  for (auto bis = Uhr::now() + 10s; aufwaermen.vollstaendig == 0 && Uhr::now() < bis;) k.run_one_for(100ms);
  ASSERT_EQ(aufwaermen.vollstaendig, 1);
  k.restart();
  ASSERT_TRUE(api.warteAufStatus(R"("verbindungen":0)"));
  const auto vorher = miss(programm.pid());

  Zaehler z;
  const auto anfang = Uhr::now();
  const auto schluss = anfang + hoechstDauer;
  for (int i = 0; i < gleichzeitig; ++i)
    asio::co_spawn(k, arbeiter(relais, z, schluss, 1000 + i), asio::detached);
  std::thread last([&] { k.run(); });

  // Meanwhile the control side: delay changes while chunks wait, and now and
  // then a stop and a start in the middle of transfers and dials.
  std::mt19937 zufall(7);
  int stopps = 0, pings = 0;
  while (z.gestartet < verbindungenGesamt && Uhr::now() < schluss) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + zufall() % 200));
    if (zufall() % 8 == 0) {
      api.stopp();
      api.start(strecke.koerper(zufall() % 20));
      ++stopps;
    } else {
      api.ping(R"({"ping":)" + std::to_string(zufall() % 20) + "}");
      ++pings;
    }
  }
  strecke.server.close();
  last.join();
  const auto dauer = std::chrono::duration<double>(Uhr::now() - anfang).count();

  ASSERT_TRUE(api.warteAufStatus(R"("verbindungen":0)", 30s));
  Messung nachher;
  testhilfe::warteBis([&] {
    nachher = miss(programm.pid());
    return nachher.deskriptoren <= vorher.deskriptoren;
  }, 10s);

  std::printf("Dauerlast: %d Verbindungen in %.1f s (%d vollständig, %d abgebrochen, %d verfälscht); "
              "Fehler je Art: keiner %d, Server schließt %d, Server setzt zurück %d, Client schließt %d, "
              "Client setzt zurück %d, Client halb zu %d; %d Stopp/Start, %d Ping-Wechsel\n",
              std::min<int>(z.gestartet, verbindungenGesamt), dauer, z.vollstaendig.load(),
              z.abgebrochen.load(), z.verfaelscht.load(), z.jeFehler[0].load(), z.jeFehler[1].load(),
              z.jeFehler[2].load(), z.jeFehler[3].load(), z.jeFehler[4].load(), z.jeFehler[5].load(),
              stopps, pings);
  std::printf("Programm vorher/nachher: %ld/%ld Deskriptoren, %ld/%ld Fäden, %ld/%ld kB Speicher\n",
              vorher.deskriptoren, nachher.deskriptoren, vorher.faeden, nachher.faeden,
              vorher.speicherKb, nachher.speicherKb);

  EXPECT_EQ(z.verfaelscht, 0) << "a stream arrived changed or out of order";
  EXPECT_GT(z.vollstaendig, z.jeFehler[keiner] / 2) << "most clean streams must complete";
  EXPECT_LE(nachher.deskriptoren, vorher.deskriptoren);
  EXPECT_EQ(nachher.faeden, vorher.faeden);
  EXPECT_LT(nachher.speicherKb, vorher.speicherKb + 32 * 1024) << "memory must not grow with the churn";
  EXPECT_EQ(api.status().status, 200);
}

}  // namespace
