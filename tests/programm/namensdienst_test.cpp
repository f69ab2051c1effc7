// The program behind a DNS server that never answers: a name lookup stalls
// neither its own dial beyond the dial limit nor any later dial, the SRV
// lookup of a start ends within a few seconds, and requests that need no
// control lock are answered meanwhile. And a server name whose IPv6 address
// is unreachable: the dial races on to its IPv4 address. The tests run in a
// network and mount namespace of their own (as root), where /etc/resolv.conf
// names silent UDP sockets on the loopback and /etc/hosts the test's names.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <list>
#include <optional>

#include "hilfen/namensraum.hpp"
#include "hilfen/programm.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::tcp;
using testhilfe::Uhr;

// Puts a file with `inhalt` over the system file `ziel` in this mount namespace.
bool ersetze(const testhilfe::TempOrdner& ordner, const char* ziel, const std::string& inhalt) {
  const auto datei = ordner.pfad() / std::filesystem::path(ziel).filename();
  std::ofstream(datei) << inhalt;
  return mount(datei.c_str(), ziel, nullptr, MS_BIND, nullptr) == 0;
}

// This test process in namespaces of its own whose only name server, on
// 127.0.0.1, is a UDP socket that never answers; `grund` says why not, when
// that cannot be had here.
struct StummerServer {
  StummerServer() {
    if (grund.empty()) socket.emplace(k, boost::asio::ip::udp::endpoint{boost::asio::ip::address_v4::loopback(), 53});
  }
  testhilfe::TempOrdner ordner;
  std::string grund = testhilfe::eigenerNamensdienst(ordner);
  boost::asio::io_context k;
  std::optional<boost::asio::ip::udp::socket> socket;
};

TEST(StummerNamensdienst, HaeltWederDasWaehlenUeberDieFristNochSpaetereStartsAuf) {
  StummerServer stumm;
  if (!stumm.grund.empty()) GTEST_SKIP() << stumm.grund;
  auto& k = stumm.k;
  Programm programm({"-keinfenster", "-ui", "0"});
  const auto& api = programm.steuerung();
  const auto relais = testhilfe::freierPort();
  auto a = api.start("slow.test:1", relais, 0);
  ASSERT_NE(a.body.find(R"("laeuft":true)"), std::string::npos) << a.body;

  auto t = Uhr::now();
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 2; ++i) clients.push_back(testhilfe::verbinde(k, relais));
  for (auto& c : clients) EXPECT_TRUE(testhilfe::liesBisEnde(c, 60s).geschlossen);
  const auto dauer = Uhr::now() - t;
  EXPECT_GE(dauer, 10s) << "the dial limit";
  EXPECT_LT(dauer, 15s) << "both lookups end with the dial limit, not after the resolver's retries";
  auto status = api.status().body;
  EXPECT_NE(status.find("Fehler: Server slow.test:1 nicht erreichbar ("), std::string::npos) << status;

  // A stop while a lookup hangs, and a numeric target right after: dialled at
  // once, not queued behind the lookup.
  auto haengt = testhilfe::verbinde(k, relais);
  std::this_thread::sleep_for(500ms);
  auto server = testhilfe::lauscher(k);
  api.stopp();
  EXPECT_TRUE(testhilfe::liesBisEnde(haengt, 5s).geschlossen);
  a = api.start("127.0.0.1:" + std::to_string(server.local_endpoint().port()), relais, 0);
  ASSERT_NE(a.body.find(R"("laeuft":true)"), std::string::npos) << a.body;
  auto c = testhilfe::verbinde(k, relais);
  EXPECT_TRUE(testhilfe::nimmAn(server, 5s)) << "the live server must see the client";
  EXPECT_TRUE(api.warteAufStatus("Minecraft verbunden, Server antwortet"));
}

// A bare name is looked up as an SRV record while /start holds the control
// lock. Against name servers that never answer, with resolver options that
// would wait 10 s (the defaults) or 90 s (three servers, 30 s each), the
// lookup gives up within a few seconds: /start and a /status sent meanwhile
// both answer, and the relay runs on the name itself and 25565.
TEST(StummerNamensdienst, SrvSucheGibtNachWenigenSekundenAuf) {
  struct Fall { std::string resolv; };
  std::list<testhilfe::TempOrdner> ordnerListe;
  for (const auto& f : std::vector<Fall>{
           {"nameserver 127.0.0.1\n"},
           {"nameserver 127.0.0.1\nnameserver 127.0.0.2\nnameserver 127.0.0.3\n"
            "options timeout:30 attempts:1\n"}}) {
    // Each case's resolv.conf stays mounted until the next case mounts over it.
    auto& ordner = ordnerListe.emplace_back();
    if (auto grund = testhilfe::eigenerNamensdienst(ordner, f.resolv); !grund.empty()) GTEST_SKIP() << grund;
    boost::asio::io_context k;
    // Every address of the loopback network, so all three servers stay silent.
    boost::asio::ip::udp::socket stumm(k, {boost::asio::ip::address_v4::any(), 53});

    Programm programm({"-keinfenster", "-ui", "0"});
    const auto& api = programm.steuerung();
    const auto relais = testhilfe::freierPort();
    const auto t = Uhr::now();
    auto start = std::async(std::launch::async, [&] {
      auto a = api.start("mc.beispiel.test", relais, 0);
      return std::pair{a, Uhr::now() - t};
    });
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(start.wait_for(0s), std::future_status::ready) << f.resolv << "the lookup must still wait";
    const auto t2 = Uhr::now();
    const auto status = api.status();
    const auto statusDauer = Uhr::now() - t2;
    const auto [a, startDauer] = start.get();

    EXPECT_LT(startDauer, 8s) << f.resolv;
    EXPECT_LT(statusDauer, 8s) << f.resolv;
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(a.body.find(R"("laeuft":true)"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(R"("meldung":"Bereit – leitet an mc.beispiel.test:25565 weiter")"),
              std::string::npos) << a.body;

    // The silent server was really asked for the record, and gave no answer.
    stumm.non_blocking(true);
    std::array<char, 512> frage{};
    boost::system::error_code ec;
    const auto n = stumm.receive(boost::asio::buffer(frage), 0, ec);
    ASSERT_FALSE(ec) << f.resolv << ec.message();
    const std::string name = "\x0a" "_minecraft" "\x04" "_tcp" "\x02" "mc" "\x08" "beispiel" "\x04" "test";
    EXPECT_NE(std::string(frage.data(), n).find(name), std::string::npos) << f.resolv;
  }
}

// While a start waits for a silent name server (its SRV lookup) with the
// control lock held, and ten status requests wait for the lock, the page, a
// refused request and /ende are answered before the start is. The status
// answers then come after the /ende, but to requests from before it, as when
// a window closes while its poll waits: the program ends by itself all the
// same, one watchdog's wait later.
TEST(StummerNamensdienst, WasKeineSperreBrauchtWartetNichtAufEinenStart) {
  StummerServer stumm;
  if (!stumm.grund.empty()) GTEST_SKIP() << stumm.grund;
  Programm programm({"-keinfenster", "-ui", "0"});
  const auto& api = programm.steuerung();
  const auto t0 = Uhr::now();
  auto start = std::async(std::launch::async, [&] { return api.start("mc.beispiel.test", testhilfe::freierPort(), 0); });
  std::this_thread::sleep_for(300ms);
  std::vector<std::future<testhilfe::HttpAntwort>> wartende;
  for (int i = 0; i < 10; ++i) wartende.push_back(std::async(std::launch::async, [&] { return api.status(); }));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(start.wait_for(0s), std::future_status::timeout) << "the lookup must still wait";

  struct Frage { std::string name; std::function<testhilfe::HttpAntwort()> schicke; int status; };
  const std::vector<Frage> fragen{
      {"die Seite", [&] { return api.rufe("/", "", "GET"); }, 200},
      {"eine Abweisung", [&] { return testhilfe::http(api.port(), "GET", "/status", "", {"Host: evil.example"}); }, 403},
      {"/ende", [&] { return api.ende(); }, 204},
  };
  for (const auto& f : fragen) {
    const auto t = Uhr::now();
    auto a = f.schicke();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - t).count();
    std::cout << f.name << ": " << ms << " ms" << std::endl;
    EXPECT_EQ(a.status, f.status) << f.name;
    EXPECT_EQ(start.wait_for(0s), std::future_status::timeout) << f.name << " waited for the start";
  }
  for (auto& w : wartende) EXPECT_EQ(w.get().status, 200);
  EXPECT_NE(start.get().body.find(R"("laeuft":true)"), std::string::npos);
  std::cout << "the start: " << std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - t0).count()
            << " ms" << std::endl;
  const auto code = programm.ende(20s);
  ASSERT_TRUE(code) << "the program outlives its window";
  EXPECT_EQ(*code, 0);
  std::cout << "ended " << std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - t0).count()
            << " ms after the start was sent" << std::endl;
}

// A name with an IPv6 address whose packets vanish (routed into a link where
// nobody answers) and an IPv4 address that answers. The system prefers IPv6,
// as a broken home network's would; the dial must not wait for it.
std::string kaputtesIPv6(const testhilfe::TempOrdner& ordner, const std::string& hosts) {
  if (auto grund = testhilfe::eigenerNamensdienst(ordner); !grund.empty()) return grund;
  if (!ersetze(ordner, "/etc/hosts", hosts)) return "hosts not replaceable";
  for (const char* befehl : {
           "ip link add lgm0 type veth peer name lgm1",
           "ip link set lgm0 up",
           "ip link set lgm1 up",
           // An IPv4 address besides the loopback, without which the system's
           // lookup gives no IPv4 address at all.
           "ip addr add 192.0.2.1/24 dev lgm0",
           "ip -6 addr add 2001:db8:1::1/64 dev lgm0 nodad",
           "ip -6 route add 2001:db8:2::/64 via 2001:db8:1::2 dev lgm0",
           "ip -6 neigh add 2001:db8:1::2 lladdr 02:00:00:00:00:02 dev lgm0 nud permanent"}) {
    if (std::system(befehl) != 0) return std::string("failed: ") + befehl;
  }
  return {};
}

TEST(KaputtesIPv6, DasWaehlenWeichtAufIPv4AusUndOhneEsEndetEsAnDerFrist) {
  testhilfe::TempOrdner ordner;
  const std::string hosts = "127.0.0.1 localhost\n2001:db8:2::5 beide.test nur6.test\n127.0.0.1 beide.test\n";
  if (auto grund = kaputtesIPv6(ordner, hosts); !grund.empty()) GTEST_SKIP() << grund;
  boost::asio::io_context k;
  auto server = testhilfe::lauscher(k);
  const auto sport = std::to_string(server.local_endpoint().port());
  {
    boost::asio::ip::tcp::resolver r(k);
    auto ergebnis = r.resolve("beide.test", sport);
    ASSERT_GE(ergebnis.size(), 2u);
    ASSERT_TRUE(ergebnis.begin()->endpoint().address().is_v6()) << "the system must prefer the IPv6 address";
  }

  Programm programm({"-keinfenster", "-ui", "0"});
  const auto& api = programm.steuerung();
  const auto relais = testhilfe::freierPort();
  ASSERT_NE(api.start("beide.test:" + sport, relais, 0).body.find(R"("laeuft":true)"), std::string::npos);
  auto t = Uhr::now();
  auto client = testhilfe::verbinde(k, relais);
  EXPECT_TRUE(testhilfe::nimmAn(server, 20s)) << "the IPv4 address is dialled";
  auto dauer = Uhr::now() - t;
  std::cout << "beide.test: connected after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(dauer).count() << " ms" << std::endl;
  EXPECT_LT(dauer, 5s) << "well before the dial limit";
  EXPECT_TRUE(api.warteAufStatus("Minecraft verbunden, Server antwortet"));
  api.stopp();

  ASSERT_NE(api.start("nur6.test:" + sport, relais, 0).body.find(R"("laeuft":true)"), std::string::npos);
  t = Uhr::now();
  auto allein = testhilfe::verbinde(k, relais);
  EXPECT_TRUE(testhilfe::liesBisEnde(allein, 30s).geschlossen);
  dauer = Uhr::now() - t;
  std::cout << "nur6.test: failed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(dauer).count() << " ms" << std::endl;
  EXPECT_GE(dauer, 10s) << "the dial limit";
  EXPECT_LT(dauer, 30s);
  // The reason in brackets is the system's own text: under Wine, Windows' one.
  const std::string zeitUeberschritten =
      testhilfe::unterWine() ? "" : boost::system::error_code(boost::asio::error::timed_out).message() + ")";
  EXPECT_TRUE(api.warteAufStatus("Fehler: Server nur6.test:" + sport + " nicht erreichbar (" + zeitUeberschritten))
      << api.status().body;
}

}  // namespace
