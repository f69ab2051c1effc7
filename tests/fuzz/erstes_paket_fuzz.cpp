// Any bytes as a client's first frame, read from an in-memory stream (no socket
// per input): the reader never takes a byte beyond the frame, and a rewritten
// handshake is a valid frame that names the target and keeps the rest of the
// packet unchanged.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "proxy/handshake.hpp"

namespace {

namespace asio = boost::asio;
using lagomat::Bytes;

constexpr std::string_view zielHost = "ziel.example";
constexpr std::int64_t zielPort = 25570;

void pruefe(bool bedingung) {
  if (!bedingung) std::abort();
}

// Reads the first frame from an in-memory stream that holds the input and then
// ends, as a client that sends the input and closes. Gives the frame and how
// many bytes the reader took from the stream.
struct Gelesen {
  lagomat::ErstesPaket paket;
  std::size_t genommen;
};

Gelesen lies(asio::io_context& k, const Bytes& eingabe) {
  boost::beast::test::stream strom(
      k, std::string_view(reinterpret_cast<const char*>(eingabe.data()), eingabe.size()));
  strom.close_remote();
  std::optional<lagomat::ErstesPaket> paket;
  asio::co_spawn(k, lagomat::LiesErstesPaket(strom), [&](std::exception_ptr e, lagomat::ErstesPaket p) {
    pruefe(!e);
    paket = std::move(p);
  });
  k.restart();
  k.run();
  pruefe(paket.has_value());
  return {std::move(*paket), strom.nread_bytes()};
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
  static asio::io_context k;
  Bytes eingabe(daten, daten + groesse);
  auto [paket, genommen] = lies(k, eingabe);
  if (!paket.fehler.empty()) {
    // Only an input that ends inside the frame fails, and only once it is used up.
    pruefe(paket.roh.empty() && !paket.inhalt && genommen == eingabe.size());
    return 0;
  }
  // What was read is the start of the input, no more than one frame, and the
  // reader took no byte from the stream beyond it.
  pruefe(genommen == paket.roh.size());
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
