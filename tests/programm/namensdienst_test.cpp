// The program behind a DNS server that never answers: a name lookup stalls
// neither its own dial beyond the dial limit nor any later dial, and the SRV
// lookup of a start ends within a few seconds. The tests run in a network and
// mount namespace of their own (as root), where /etc/resolv.conf names silent
// UDP sockets on the loopback.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <future>
#include <list>

#include "hilfen/namensraum.hpp"
#include "hilfen/programm.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::tcp;
using testhilfe::Uhr;

TEST(StummerNamensdienst, HaeltWederDasWaehlenUeberDieFristNochSpaetereStartsAuf) {
  testhilfe::TempOrdner ordner;
  if (auto grund = testhilfe::eigenerNamensdienst(ordner); !grund.empty()) GTEST_SKIP() << grund;
  boost::asio::io_context k;
  boost::asio::ip::udp::socket stumm(k, {boost::asio::ip::address_v4::loopback(), 53});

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

}  // namespace
