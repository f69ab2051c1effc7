// The Minecraft client's first frame: VarInt codec, reading the frame and
// rewriting a handshake so that the server sees its own host and port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "grundlagen/netz.hpp"

namespace lagomat {

using Bytes = std::vector<std::uint8_t>;

struct VarintErgebnis {
  std::int32_t wert = 0;
  std::size_t pos = 0;  // index just behind the VarInt
  std::string fehler;   // empty on success: "zu kurz" or "varint zu lang"
};

// The shortest VarInt of the low 32 bits of v (1 to 5 bytes).
Bytes Varint(std::int64_t v);

// Decodes the VarInt that begins at d[pos]; on failure wert and pos are 0.
VarintErgebnis LiesVarint(std::span<const std::uint8_t> d, std::size_t pos);

struct ErstesPaket {
  Bytes roh;                     // the bytes as read: length prefix and, if read, the body
  std::optional<Bytes> inhalt;   // the body, when it was read
  std::string fehler;            // a read failure; then roh is empty
};

// Reads the client's first frame from `c` (the client's socket, or any stream
// that Asio can read from, such as a test's in-memory one): the length prefix
// byte by byte (at most 3 bytes), then, for a length of 0 to 1024, exactly that
// many body bytes. Never reads beyond the first frame.
template <typename Strom>
boost::asio::awaitable<ErstesPaket> LiesErstesPaket(Strom& c) {
  namespace asio = boost::asio;
  constexpr std::size_t maxPraefix = 3;
  constexpr std::int32_t maxKoerper = 1024;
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
  roh.insert(roh.end(), inhalt.begin(), inhalt.end());
  co_return ErstesPaket{std::move(roh), std::move(inhalt), {}};
}

// The relay's own use is compiled once, in handshake.cpp.
extern template boost::asio::awaitable<ErstesPaket> LiesErstesPaket(
    boost::asio::ip::tcp::socket& c);

struct Umgeschrieben {
  Bytes aus;           // the new packet without length prefix
  std::string fehler;  // empty on success
};

// Rewrites a handshake body for the target host and port, keeping the part of
// the old address that begins at its first NUL byte. Does not touch `paket`.
Umgeschrieben SchreibeHandshakeUm(std::span<const std::uint8_t> paket, std::string_view host,
                                  std::int64_t port);

// The bytes of the first chunk for a freshly read first frame: the rewritten
// handshake with its new length prefix, or the frame exactly as read.
Bytes ErstesStueck(const ErstesPaket& paket, std::string_view host, std::int64_t port);

}  // namespace lagomat
