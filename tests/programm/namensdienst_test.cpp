// The program behind a DNS server that never answers: a name lookup stalls
// neither its own dial beyond the dial limit nor any later dial. The test runs
// in a network and mount namespace of its own (as root), where /etc/resolv.conf
// names a silent UDP socket on the loopback.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>

#include "hilfen/programm.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::tcp;
using testhilfe::Uhr;

std::string startBody(const std::string& server, std::uint16_t port) {
  return R"({"server":")" + server + R"(","port":)" + std::to_string(port) + R"(,"ping":0})";
}

bool loopbackAn() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  bool gut = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  gut = gut && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return gut;
}

// Moves this test process into fresh namespaces whose name server never answers.
// Gives the reason when that is not possible here.
std::string stummerNamensdienst(const testhilfe::TempOrdner& ordner) {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "no namespaces (needs root)";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mounts not private";
  if (!loopbackAn()) return "loopback not up";
  const auto resolv = ordner.pfad() / "resolv.conf";
  std::ofstream(resolv) << "nameserver 127.0.0.1\n";
  if (mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return "resolv.conf not replaceable";
  return {};
}

TEST(StummerNamensdienst, HaeltWederDasWaehlenUeberDieFristNochSpaetereStartsAuf) {
  testhilfe::TempOrdner ordner;
  if (auto grund = stummerNamensdienst(ordner); !grund.empty()) GTEST_SKIP() << grund;
  boost::asio::io_context k;
  boost::asio::ip::udp::socket stumm(k, {boost::asio::ip::address_v4::loopback(), 53});

  Programm programm({"-keinfenster", "-ui", "0"});
  const auto relais = testhilfe::freierPort();
  auto a = programm.rufe("/start", startBody("slow.test:1", relais));
  ASSERT_NE(a.body.find(R"("laeuft":true)"), std::string::npos) << a.body;

  auto t = Uhr::now();
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 2; ++i) clients.push_back(testhilfe::verbinde(k, relais));
  for (auto& c : clients) EXPECT_TRUE(testhilfe::liesBisEnde(c, 60s).geschlossen);
  const auto dauer = Uhr::now() - t;
  EXPECT_GE(dauer, 10s) << "the dial limit";
  EXPECT_LT(dauer, 15s) << "both lookups end with the dial limit, not after the resolver's retries";
  auto status = programm.rufe("/status", "", "GET").body;
  EXPECT_NE(status.find("Fehler: Server slow.test:1 nicht erreichbar ("), std::string::npos) << status;

  // A stop while a lookup hangs, and a numeric target right after: dialled at
  // once, not queued behind the lookup.
  auto haengt = testhilfe::verbinde(k, relais);
  std::this_thread::sleep_for(500ms);
  auto server = testhilfe::lauscher(k);
  programm.rufe("/stopp");
  EXPECT_TRUE(testhilfe::liesBisEnde(haengt, 5s).geschlossen);
  a = programm.rufe("/start", startBody("127.0.0.1:" + std::to_string(server.local_endpoint().port()), relais));
  ASSERT_NE(a.body.find(R"("laeuft":true)"), std::string::npos) << a.body;
  auto c = testhilfe::verbinde(k, relais);
  EXPECT_TRUE(testhilfe::nimmAn(server, 5s)) << "the live server must see the client";
  EXPECT_TRUE(testhilfe::warteBis([&] {
    return programm.rufe("/status", "", "GET").body.find("Minecraft verbunden, Server antwortet") !=
           std::string::npos;
  }));
}

}  // namespace
