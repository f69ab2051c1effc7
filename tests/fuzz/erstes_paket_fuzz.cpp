// Any bytes as a client's first frame: the reader never reads beyond the frame,
// and a rewritten handshake is a valid frame that names the target and keeps
// the rest of the packet unchanged.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <boost/asio.hpp>

#include "proxy/handshake.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using lagomat::Bytes;

constexpr std::string_view zielHost = "ziel.example";
constexpr std::int64_t zielPort = 25570;

void pruefe(bool bedingung) {
  if (!bedingung) std::abort();
}

// A loopback connection per input: the test writes the input and closes its side.
struct Verbindung {
  asio::io_context k;
  tcp::acceptor ln{k, {asio::ip::address_v4::loopback(), 0}};
};

lagomat::ErstesPaket lies(Verbindung& v, const Bytes& eingabe) {
  tcp::socket schreiber(v.k), leser(v.k);
  schreiber.connect(v.ln.local_endpoint());
  v.ln.accept(leser);
  asio::write(schreiber, asio::buffer(eingabe));
  schreiber.shutdown(tcp::socket::shutdown_send);
  std::optional<lagomat::ErstesPaket> paket;
  asio::co_spawn(v.k, lagomat::LiesErstesPaket(leser), [&](std::exception_ptr e, lagomat::ErstesPaket p) {
    pruefe(!e);
    paket = std::move(p);
  });
  v.k.restart();
  v.k.run();
  return std::move(*paket);
}

void pruefeUmschrift(const Bytes& inhalt, const Bytes& stueck) {
  auto alt = lagomat::SchreibeHandshakeUm(inhalt, zielHost, zielPort);
  if (!alt.fehler.empty()) return;
  auto laenge = lagomat::LiesVarint(stueck, 0);
  pruefe(laenge.fehler.empty() && laenge.pos + static_cast<std::size_t>(laenge.wert) == stueck.size());
  std::span<const std::uint8_t> neu(stueck.data() + laenge.pos, stueck.size() - laenge.pos);
  auto id = lagomat::LiesVarint(neu, 0);
  pruefe(id.fehler.empty() && id.wert == 0);
  auto protokollNeu = lagomat::LiesVarint(neu, id.pos);
  auto protokollAlt = lagomat::LiesVarint(inhalt, lagomat::LiesVarint(inhalt, 0).pos);
  pruefe(protokollNeu.fehler.empty() && protokollNeu.wert == protokollAlt.wert);
  auto hostLaenge = lagomat::LiesVarint(neu, protokollNeu.pos);
  pruefe(hostLaenge.fehler.empty());
  std::string host(neu.begin() + hostLaenge.pos, neu.begin() + hostLaenge.pos + hostLaenge.wert);
  pruefe(host.substr(0, zielHost.size()) == zielHost);
  pruefe(host.size() == zielHost.size() || host[zielHost.size()] == '\0');
  std::size_t hinter = hostLaenge.pos + static_cast<std::size_t>(hostLaenge.wert);
  pruefe(hinter + 2 <= neu.size());
  pruefe(neu[hinter] == (zielPort >> 8) && neu[hinter + 1] == (zielPort & 0xff));
  // The remainder behind the old address and port is unchanged.
  auto altHost = lagomat::LiesVarint(inhalt, protokollAlt.pos);
  std::size_t altHinter = altHost.pos + static_cast<std::size_t>(altHost.wert) + 2;
  pruefe(Bytes(neu.begin() + hinter + 2, neu.end()) == Bytes(inhalt.begin() + altHinter, inhalt.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  static Verbindung v;
  Bytes eingabe(daten, daten + groesse);
  auto paket = lies(v, eingabe);
  if (!paket.fehler.empty()) return 0;  // the input ended inside the frame
  // What was read is the start of the input, and no more than one frame.
  pruefe(paket.roh.size() <= eingabe.size());
  pruefe(Bytes(eingabe.begin(), eingabe.begin() + paket.roh.size()) == paket.roh);
  auto stueck = lagomat::ErstesStueck(paket, zielHost, zielPort);
  if (!paket.inhalt) {
    pruefe(stueck == paket.roh);
    return 0;
  }
  pruefe(paket.inhalt->size() <= 1024);
  pruefeUmschrift(*paket.inhalt, stueck);
  if (!lagomat::SchreibeHandshakeUm(*paket.inhalt, zielHost, zielPort).fehler.empty()) {
    pruefe(stueck == paket.roh);
  }
  return 0;
}
