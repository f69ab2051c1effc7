/*
 * Turns the client's first frame into the first bytes for the server. ErstesStueck takes the frame
 * that LiesErstesPaket has read, lets SchreibeHandshakeUm replace address and port, and puts a new
 * length prefix in front. Whatever does not parse as a handshake is passed on as it was read.
 */
#include "proxy/handshake.hpp"

#include <algorithm>

namespace lagomat {

namespace asio = boost::asio;

namespace {

void haenge(Bytes& ziel, std::span<const std::uint8_t> teil) {
  ziel.insert(ziel.end(), teil.begin(), teil.end());
}

}  // namespace

// Goes through unsigned 32 bits so that the shift ends for negative values too: 300 gives AC 02,
// and -1 takes five bytes.
Bytes Varint(std::int64_t v) {
  auto u = static_cast<std::uint32_t>(v);
  Bytes aus;
  for (;;) {
    auto sieben = static_cast<std::uint8_t>(u & 0x7f);
    u >>= 7;
    if (u == 0) {
      aus.push_back(sieben);
      return aus;
    }
    aus.push_back(sieben | 0x80);
  }
}

VarintErgebnis LiesVarint(std::span<const std::uint8_t> d, std::size_t pos) {
  std::uint32_t wert = 0;
  for (int i = 0; i < 5; ++i) {
    if (pos >= d.size()) return {0, 0, "zu kurz"};
    std::uint8_t b = d[pos++];
    // Low groups come first: AC 02 gives 44 + (2 << 7) = 300. In the fifth byte, bits beyond the
    // 32nd fall away.
    wert |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return {static_cast<std::int32_t>(wert), pos, {}};
  }
  return {0, 0, "varint zu lang"};
}

template asio::awaitable<ErstesPaket> LiesErstesPaket(asio::ip::tcp::socket& c);

Umgeschrieben SchreibeHandshakeUm(std::span<const std::uint8_t> paket, std::string_view host,
                                  std::int64_t port) {
  auto id = LiesVarint(paket, 0);
  if (!id.fehler.empty() || id.wert != 0) return {{}, "kein Handshake"};
  auto protokoll = LiesVarint(paket, id.pos);
  if (!protokoll.fehler.empty()) return {{}, protokoll.fehler};
  auto laenge = LiesVarint(paket, protokoll.pos);
  std::size_t pos = laenge.pos;
  if (!laenge.fehler.empty() || laenge.wert < 0 ||
      pos + static_cast<std::size_t>(laenge.wert) + 2 > paket.size()) {
    return {{}, "kaputter Handshake"};
  }
  auto alt = paket.subspan(pos, static_cast<std::size_t>(laenge.wert));
  auto rest = paket.subspan(pos + alt.size() + 2);
  // Without a NUL this is alt.end(), and nothing is appended to the new host.
  auto nul = std::find(alt.begin(), alt.end(), std::uint8_t{0});

  Bytes neu(host.begin(), host.end());
  neu.insert(neu.end(), nul, alt.end());
  Bytes aus{0x00};
  haenge(aus, Varint(protokoll.wert));
  haenge(aus, Varint(static_cast<std::int64_t>(neu.size())));
  haenge(aus, neu);
  auto zport = static_cast<std::uint16_t>(port);  // the low 16 bits, big-endian
  // Port 25565 is 0x63DD and goes out as 63 DD.
  aus.push_back(static_cast<std::uint8_t>(zport >> 8));
  aus.push_back(static_cast<std::uint8_t>(zport & 0xff));
  haenge(aus, rest);
  return {std::move(aus), {}};
}

Bytes ErstesStueck(const ErstesPaket& paket, std::string_view host, std::int64_t port) {
  if (!paket.inhalt) return paket.roh;
  auto neu = SchreibeHandshakeUm(*paket.inhalt, host, port);
  if (!neu.fehler.empty()) return paket.roh;
  Bytes aus = Varint(static_cast<std::int64_t>(neu.aus.size()));
  haenge(aus, neu.aus);
  return aus;
}

}  // namespace lagomat
