#include "proxy/handshake.hpp"

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>

#include "proxy/netz.hpp"

namespace lagomat {

namespace asio = boost::asio;

namespace {

constexpr std::size_t maxPraefix = 3;
constexpr std::int32_t maxKoerper = 1024;

void haenge(Bytes& ziel, std::span<const std::uint8_t> teil) {
  ziel.insert(ziel.end(), teil.begin(), teil.end());
}

}  // namespace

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
    wert |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return {static_cast<std::int32_t>(wert), pos, {}};
  }
  return {0, 0, "varint zu lang"};
}

asio::awaitable<ErstesPaket> LiesErstesPaket(asio::ip::tcp::socket& c) {
  Bytes roh;
  for (std::uint8_t b = 0x80; (b & 0x80) != 0 && roh.size() < maxPraefix;) {
    auto [ec, n] = co_await asio::async_read(c, asio::buffer(&b, 1), AlsTupel);
    if (ec) co_return ErstesPaket{{}, std::nullopt, ec.message()};
    roh.push_back(b);
  }
  auto laenge = LiesVarint(roh, 0);
  if (!laenge.fehler.empty() || laenge.wert < 0 || laenge.wert > maxKoerper) {
    co_return ErstesPaket{std::move(roh), std::nullopt, {}};
  }
  Bytes inhalt(static_cast<std::size_t>(laenge.wert));
  if (!inhalt.empty()) {
    auto [ec, n] = co_await asio::async_read(c, asio::buffer(inhalt), AlsTupel);
    if (ec) co_return ErstesPaket{{}, std::nullopt, ec.message()};
  }
  haenge(roh, inhalt);
  co_return ErstesPaket{std::move(roh), std::move(inhalt), {}};
}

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
  auto nul = std::find(alt.begin(), alt.end(), std::uint8_t{0});

  Bytes neu(host.begin(), host.end());
  neu.insert(neu.end(), nul, alt.end());
  Bytes aus{0x00};
  haenge(aus, Varint(protokoll.wert));
  haenge(aus, Varint(static_cast<std::int64_t>(neu.size())));
  haenge(aus, neu);
  auto zport = static_cast<std::uint16_t>(port);  // the low 16 bits, big-endian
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
