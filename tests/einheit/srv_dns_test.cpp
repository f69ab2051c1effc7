// SRV lookups against a real dnsmasq on a loopback port: the resolver call,
// the answer parsing and FindeServer's use of the first record.
#include "proxy/serversuche.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace lagomat {
namespace {

using plattform::Namensserver;
using plattform::SrvEintrag;

// dnsmasq lives in an sbin directory that an ordinary PATH may lack.
std::string findeDnsmasq() {
  std::string pfade = std::getenv("PATH") ? std::getenv("PATH") : "";
  pfade += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::istringstream liste(pfade);
  for (std::string verzeichnis; std::getline(liste, verzeichnis, ':');) {
    if (verzeichnis.empty()) continue;
    const std::string kandidat = verzeichnis + "/dnsmasq";
    if (access(kandidat.c_str(), X_OK) == 0) return kandidat;
  }
  return {};
}

// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freierUdpPort() {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t laenge = sizeof adresse;
  std::uint16_t port = 0;
  if (sock >= 0 && bind(sock, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0 &&
      getsockname(sock, reinterpret_cast<sockaddr*>(&adresse), &laenge) == 0)
    port = ntohs(adresse.sin_port);
  if (sock >= 0) close(sock);
  return port;
}

// The records the server holds. Under .test nothing is forwarded, so unknown
// names get a clean "no such name" instead of a timeout.
const std::vector<std::string> eintraege = {
    "--srv-host=_minecraft._tcp.example.test,mc.example.test,25570,0,5",
    // Two priorities, the losing one listed first and far heavier.
    "--srv-host=_minecraft._tcp.zwei.test,spaet.zwei.test,25601,20,60000",
    "--srv-host=_minecraft._tcp.zwei.test,frueh.zwei.test,25600,10,1",
    "--srv-host=_minecraft._tcp.bereit.test,bereit.test,1,0,0",
    // Names for texts whose port part is not a decimal int64.
    "--srv-host=_minecraft._tcp.port.test:abc,buchstaben.test,25581,0,0",
    "--srv-host=_minecraft._tcp.port.test:9223372036854775808,zugross.test,25582,0,0",
    "--txt-record=_minecraft._tcp.nurtext.test,kein srv",
    "--local=/test/",
};

class SrvDns : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string programm = findeDnsmasq();
    ASSERT_FALSE(programm.empty())
        << "dnsmasq is not installed; the install script sets it up (package dnsmasq-base)";
    // The port may be taken between probing and dnsmasq's bind: try a few.
    for (int versuch = 0; versuch < 5 && !bereit_; ++versuch) starte(programm);
    ASSERT_TRUE(bereit_) << "dnsmasq did not answer on 127.0.0.1";
  }

  void TearDown() override { stoppe(); }

  void starte(const std::string& programm) {
    server_ = Namensserver{"127.0.0.1", freierUdpPort()};
    std::vector<std::string> argumente = {
        programm, "-k", "--port=" + std::to_string(server_.port), "--listen-address=127.0.0.1",
        "--bind-interfaces", "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file="};
    if (geteuid() == 0) argumente.push_back("--user=root");  // keep root rather than "nobody"
    argumente.insert(argumente.end(), eintraege.begin(), eintraege.end());
    std::vector<char*> argv;
    for (auto& a : argumente) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, programm.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    bereit_ = warteAufAntwort();
    if (!bereit_) stoppe();
  }

  // Polls until the server answers, for at most about five seconds.
  bool warteAufAntwort() {
    const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < frist) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // exited, e.g. port taken
        pid_ = -1;
        return false;
      }
      if (!plattform::SuchSrv("_minecraft._tcp.bereit.test", server_).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void stoppe() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  Namensserver server_;
  pid_t pid_ = -1;
  bool bereit_ = false;
};

// SuchSrv gives every field as served and the target as an absolute name
// ending in exactly one "."; FindeServer removes that one.
TEST_F(SrvDns, SuchSrvLiefertAlleFelderUndAbsolutenNamen) {
  auto gefunden = plattform::SuchSrv("_minecraft._tcp.zwei.test", server_);
  ASSERT_EQ(gefunden.size(), 2u);
  std::sort(gefunden.begin(), gefunden.end(),
            [](const auto& a, const auto& b) { return a.prioritaet < b.prioritaet; });
  EXPECT_EQ(gefunden[0].ziel, "frueh.zwei.test.");
  EXPECT_EQ(gefunden[0].port, 25600);
  EXPECT_EQ(gefunden[0].prioritaet, 10);
  EXPECT_EQ(gefunden[0].gewicht, 1);
  EXPECT_EQ(gefunden[1].ziel, "spaet.zwei.test.");
  EXPECT_EQ(gefunden[1].port, 25601);
  EXPECT_EQ(gefunden[1].prioritaet, 20);
  EXPECT_EQ(gefunden[1].gewicht, 60000);

  const auto einer = plattform::SuchSrv("_minecraft._tcp.example.test", server_);
  ASSERT_EQ(einer.size(), 1u);
  EXPECT_EQ(einer[0].ziel, "mc.example.test.");
}

// What FindeServer gives for a server text, against the test's DNS server:
// the first record's target without its final "." and its port; a port part
// that is not a decimal int64 makes the whole text the SRV name; without a
// record the whole text on the default port. Which port parts count as
// decimal is tabled with the shared decimal reader.
struct Serverfall {
  std::string name, text, host;
  std::int64_t port;
};

void PrintTo(const Serverfall& f, std::ostream* aus) { *aus << f.name << " \"" << f.text << '"'; }

class SrvServer : public SrvDns, public ::testing::WithParamInterface<Serverfall> {};

TEST_P(SrvServer, FindeServerGibtHostUndPort) {
  const auto& f = GetParam();
  // The weighted choice within one priority is random: the lower priority
  // must win every time, not once.
  for (int i = 0; i < 20; ++i) {
    const auto ergebnis = FindeServer(f.text, server_);
    ASSERT_EQ(ergebnis.host, f.host) << "lookup " << i;
    ASSERT_EQ(ergebnis.port, f.port) << "lookup " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SrvDns, SrvServer,
    ::testing::Values(Serverfall{"EinEintragOhnePunkt", "example.test", "mc.example.test", 25570},
                      Serverfall{"NiedrigerePrioritaet", "zwei.test", "frueh.zwei.test", 25600},
                      Serverfall{"PortAusBuchstaben", "port.test:abc", "buchstaben.test", 25581},
                      Serverfall{"PortUeber64Bit", "port.test:9223372036854775808", "zugross.test", 25582},
                      Serverfall{"OhneEintrag", "leer.test", "leer.test", 25565},
                      Serverfall{"NurText", "nurtext.test", "nurtext.test", 25565},
                      Serverfall{"V6OhneKlammern", "fd00::5", "fd00::5", 25565},
                      Serverfall{"PortAusBuchstabenOhneEintrag", "host:abc", "host:abc", 25565},
                      Serverfall{"LeererPort", "host.test:", "host.test:", 25565},
                      Serverfall{"LeererText", "", "", 25565}),
    [](const auto& info) { return info.param.name; });

TEST_F(SrvDns, EinNameOhneEintragHatKeinen) {
  EXPECT_TRUE(plattform::SuchSrv("_minecraft._tcp.nurtext.test", server_).empty());
}

// A server that is not there: the lookup fails and gives nothing.
TEST(SrvDnsOhneServer, StummerPortGibtLeereListe) {
  const Namensserver niemand{"127.0.0.1", freierUdpPort()};
  EXPECT_TRUE(plattform::SuchSrv("_minecraft._tcp.example.test", niemand).empty());
  const auto ergebnis = FindeServer("example.test", niemand);
  EXPECT_EQ(ergebnis.host, "example.test");
  EXPECT_EQ(ergebnis.port, 25565);
}

TEST(SrvDnsOhneServer, UngueltigeServeradresseGibtLeereListe) {
  EXPECT_TRUE(plattform::SuchSrv("_minecraft._tcp.example.test", Namensserver{"kein.ip", 53}).empty());
}

}  // namespace
}  // namespace lagomat
