// One direction of a relayed connection: reads as fast as bytes arrive and
// writes each chunk once half the current extra delay has passed since it arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxy/handshake.hpp"

namespace lagomat {

using Uhr = std::chrono::steady_clock;

// One chunk of received bytes; it owns exactly the bytes that were read.
struct stueck {
  Uhr::time_point an;  // when the bytes were received
  Bytes daten;
};

// Room of one direction's queue, in chunks.
inline constexpr std::size_t SchlangenPlatz = 4096;

// When a chunk that arrived at `an` is due with an extra round-trip delay of
// `ping` ms: `an` plus half the delay. Saturates instead of overflowing, so an
// absurdly large delay waits for ever and a very negative one is due at once.
Uhr::time_point Faellig(Uhr::time_point an, std::int64_t ping);

// Waits with `wecker` until `faellig` has passed; true then, false if the wait
// was cancelled. A timer that wakes early is set again for the rest, so that
// nothing due at `faellig` goes out before it.
template <typename Wecker>
boost::asio::awaitable<bool> WarteBis(Wecker& wecker, Uhr::time_point faellig) {
  while (Uhr::now() < faellig) {
    wecker.expires_at(faellig);
    auto [abbruch] = co_await wecker.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (abbruch) co_return false;
  }
  co_return true;
}

// Makes a chunk's own copy of the bytes a read gave; may throw (std::bad_alloc).
using Kopie = Bytes (*)(std::span<const std::uint8_t> gelesen);
Bytes Kopiere(std::span<const std::uint8_t> gelesen);

// Carries bytes from `von` to `nach`: first the chunks of `vorab`, then every
// chunk read from `von`, in order, each when it is due by the delay that `ping`
// holds as the writer takes it. Returns when the direction has ended, having
// closed `von` and then `nach`; nothing it started outlives it. A reader that
// fails (say, `kopie` finds no memory) ends the direction like the end of `von`.
boost::asio::awaitable<void> leite(const std::atomic<std::int64_t>& ping,
                                   boost::asio::ip::tcp::socket& von,
                                   boost::asio::ip::tcp::socket& nach, std::vector<stueck> vorab,
                                   std::size_t platz = SchlangenPlatz, Kopie kopie = Kopiere);

}  // namespace lagomat
