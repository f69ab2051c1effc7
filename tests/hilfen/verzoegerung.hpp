// A real delayed path for program tests (needs root, vde_switch and
// wirefilter): this test process moves into a network namespace of its own,
// the player's side, which a second namespace, the server's, reaches only
// through vde2's wirefilter, delaying each way by a fixed time:
//
//   player: 10.77.0.1 on tapa =vde_switch= wirefilter =tapb -- brb -- vbm | vb: 10.77.0.2 (server)
//
// The program started afterwards runs on the player's side (Linux or under
// Wine); an echo server runs on a thread of this process that entered the
// server's namespace. Everything made is removed at the end, however the test
// ends; every wait is bounded.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "hilfen/namensraum.hpp"
#include "hilfen/netz.hpp"
#include "hilfen/ordner.hpp"
#include "hilfen/prozess.hpp"

namespace testhilfe {

// Whether `programm` is found on PATH.
inline bool aufPfad(const std::string& programm) {
  return fuehreAus({"sh", "-c", "command -v " + programm + " >/dev/null"}) == 0;
}

class VerzoegerterWeg {
 public:
  static constexpr const char* spielerAdresse = "10.77.0.1";
  static constexpr const char* serverAdresse = "10.77.0.2";

  // Why no delayed path can be made here; empty when one can.
  static std::string fehlt() {
    if (geteuid() != 0) return "needs root (network namespaces)";
    for (const char* p : {"vde_switch", "wirefilter", "ip", "setsid"})
      if (!aufPfad(p)) return std::string(p) + " is not installed (scripts/einrichten.sh --test)";
    return {};
  }

  // The path with `msJeRichtung` ms each way; `fehler` says what failed.
  explicit VerzoegerterWeg(int msJeRichtung)
      : server_("lgmt-server" + std::to_string(getpid()) + "-" + std::to_string(++zaehler())) {
    fehler = baue(msJeRichtung);
  }

  ~VerzoegerterWeg() {
    auto pid = [&](const char* datei) {
      const auto text = liesDatei(ordner_.pfad() / datei);
      return text.empty() ? 0 : std::stoi(text);
    };
    const int gruppe = pid("filter.pgid"), schalter = pid("switch.pid");
    for (int signal : {SIGTERM, SIGKILL}) {
      if (gruppe > 0) kill(-gruppe, signal);
      if (schalter > 0) kill(schalter, signal);
      if (signal == SIGTERM) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    sh("for p in $(ip netns pids " + server_ + "); do kill -9 $p; done; ip netns del " + server_ +
       "; ip link del brb; ip link del tapa; ip link del tapb");
  }

  VerzoegerterWeg(const VerzoegerterWeg&) = delete;
  VerzoegerterWeg& operator=(const VerzoegerterWeg&) = delete;

  // The server namespace's name (under /run/netns).
  const std::string& serverNamensraum() const { return server_; }

  std::string fehler;

 private:
  static int& zaehler() {
    static int z = 0;
    return z;
  }

  // Runs a shell line, its output into the log; its exit code.
  int sh(const std::string& zeile) const {
    return fuehreAus({"sh", "-c", "{ " + zeile + "; } </dev/null >>'" + log() + "' 2>&1"});
  }
  std::string log() const { return (ordner_.pfad() / "weg.log").string(); }
  std::string pfad(const char* name) const { return (ordner_.pfad() / name).string(); }

  // Waits up to 5 s for `datei` to exist.
  bool warteAuf(const char* datei) const {
    return warteBis([&] { return std::filesystem::exists(ordner_.pfad() / datei); }, std::chrono::seconds(5));
  }

  std::string baue(int ms) {
    if (unshare(CLONE_NEWNET) != 0) return "no network namespace (needs root)";
    if (!loopbackAn()) return "loopback not up";
    const std::string s = server_;
    const std::string geraete =
        "ip netns add " + s + " && ip -n " + s + " link set lo up"
        " && ip tuntap add dev tapa mode tap && ip tuntap add dev tapb mode tap"
        " && ip addr add " + std::string(spielerAdresse) + "/24 dev tapa"
        " && ip link add vbm type veth peer name vb netns " + s +
        " && ip link add brb type bridge && ip link set tapb master brb && ip link set vbm master brb"
        " && for d in tapa tapb brb vbm; do ip link set $d up || exit 1; done"
        " && ip -n " + s + " addr add " + serverAdresse + "/24 dev vb && ip -n " + s + " link set vb up";
    if (sh(geraete) != 0) return "could not make the devices: " + liesDatei(log());
    if (sh("vde_switch --daemon --hub --tap tapa --sock '" + pfad("sw") + "' --pidfile '" + pfad("switch.pid") +
           "'") != 0 || !warteAuf("sw/ctl"))
      return "vde_switch did not start: " + liesDatei(log());
    // The shell leads a session of its own: its id names the group of the
    // sleep that keeps wirefilter's input open, and of wirefilter.
    sh("setsid -f sh -c \"echo \\$\\$ >'" + pfad("filter.pgid") + "'; sleep infinity | wirefilter -v '" +
       pfad("sw") + ":tap://tapb' -d " + std::to_string(ms) + " -M '" + pfad("mgmt") + "'\"");
    if (!warteAuf("mgmt")) return "wirefilter did not start: " + liesDatei(log());
    return {};
  }

  TempOrdner ordner_;
  std::string server_;
};

// A TCP echo server on `adresse` in the named network namespace `namensraum`,
// served by a thread of its own that entered it: each connection's bytes go
// back as they came, in order.
class EchoServer {
 public:
  EchoServer(const std::string& namensraum, const std::string& adresse) {
    auto bereit = std::make_shared<std::promise<std::uint16_t>>();
    auto port = bereit->get_future();
    faden_ = std::thread([this, namensraum, adresse, bereit] {
      const int fd = open(("/run/netns/" + namensraum).c_str(), O_RDONLY | O_CLOEXEC);
      const bool drin = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) close(fd);
      boost::system::error_code ec;
      if (drin) {
        ln_.emplace(k_);
        const tcp::endpoint ort(asio::ip::make_address(adresse), 0);
        ln_->open(ort.protocol(), ec);
        if (!ec) ln_->bind(ort, ec);
        if (!ec) ln_->listen(asio::socket_base::max_listen_connections, ec);
      }
      bereit->set_value(drin && !ec ? ln_->local_endpoint().port() : 0);
      if (!drin || ec) return;
      nimmAn();
      k_.run();
    });
    if (port.wait_for(std::chrono::seconds(5)) == std::future_status::ready) port_ = port.get();
  }

  // The connections close with the handlers that hold them.
  ~EchoServer() {
    k_.stop();
    faden_.join();
  }

  // The port it listens on; 0 when it could not.
  std::uint16_t port() const { return port_; }

 private:
  struct Verbindung {
    explicit Verbindung(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
    std::array<std::uint8_t, 4096> puffer{};
  };

  void nimmAn() {
    ln_->async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true), ec);
      lies(std::make_shared<Verbindung>(std::move(s)));
      nimmAn();
    });
  }

  static void lies(std::shared_ptr<Verbindung> v) {
    v->sock.async_read_some(asio::buffer(v->puffer), [v](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      asio::async_write(v->sock, asio::buffer(v->puffer.data(), n), [v](boost::system::error_code ec, std::size_t) {
        if (!ec) lies(v);
      });
    });
  }

  asio::io_context k_{1};
  std::optional<tcp::acceptor> ln_;
  std::uint16_t port_ = 0;
  std::thread faden_;
};

}  // namespace testhilfe
