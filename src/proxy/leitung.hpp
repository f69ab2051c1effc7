// One direction of a relayed connection: reads as fast as bytes arrive and
// writes each chunk once half the current extra delay has passed since it arrived.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "plattform/wecker.hpp"
#include "grundlagen/netz.hpp"
#include "proxy/handshake.hpp"
#include "proxy/messung.hpp"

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

// Waits with `wecker` until `faellig` has passed; gives the time at which it
// found it passed, nothing if the wait was cancelled. A timer that wakes early
// is set again for the rest, so that nothing due at `faellig` goes out before it.
template <typename Wecker>
boost::asio::awaitable<std::optional<Uhr::time_point>> WarteBis(Wecker& wecker, Uhr::time_point faellig) {
  auto jetzt = Uhr::now();
  while (jetzt < faellig) {
    wecker.expires_at(faellig);
    auto [abbruch] = co_await wecker.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (abbruch) co_return std::nullopt;
    jetzt = Uhr::now();
  }
  co_return jetzt;
}

// Makes a chunk's own copy of the bytes a read gave; may throw (std::bad_alloc).
using Kopie = Bytes (*)(std::span<const std::uint8_t> gelesen);
Bytes Kopiere(std::span<const std::uint8_t> gelesen);

namespace leitung {

namespace asio = boost::asio;
using Schlange = asio::experimental::channel<void(boost::system::error_code, stueck)>;
inline constexpr std::size_t leseGroesse = 65536;

// Reads `von` until it fails and queues every read as a chunk of its exact size,
// so a few bytes waiting out a long delay do not pin a whole read buffer. While
// nothing is there it waits for readability without holding a buffer: reads go
// into the thread's one buffer and are copied out at once, so an idle connection
// costs no read buffer.
template <typename Strom>
asio::awaitable<void> liesBisFehler(Strom& von, Schlange& schlange, Kopie kopie) {
  // Used only between a read and the copy, with no suspension in between.
  thread_local std::array<std::uint8_t, leseGroesse> puffer;
  boost::system::error_code ec;
  von.non_blocking(true, ec);
  while (!ec) {
    std::size_t n = von.read_some(asio::buffer(puffer), ec);
    if (ec == asio::error::would_block) {
      std::tie(ec) = co_await von.async_wait(asio::socket_base::wait_read, AlsTupel);
      continue;
    }
    if (n > 0) {
      stueck s{Uhr::now(), kopie(std::span(puffer).first(n))};
      auto [voll] = co_await schlange.async_send(boost::system::error_code{}, std::move(s), AlsTupel);
      if (voll) co_return;  // the writer has stopped
      // Let the writer and other connections run before reading again.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
}

// The reader task: whichever way reading ends, a failed read or an exception
// (a chunk that found no memory), the end goes into the queue as a last, empty
// message, after the chunks already queued, so the writer delivers those and stops.
template <typename Strom>
asio::awaitable<void> lies(Strom& von, Schlange& schlange, Kopie kopie) {
  try {
    co_await liesBisFehler(von, schlange, kopie);
  } catch (...) {
    // Ends like a failed read; the queue's end follows below.
  }
  co_await schlange.async_send(asio::error::eof, stueck{}, AlsTupel);
}

// Writes the queued chunks in order, each when it is due; stops at the end of
// the queue or at the first failure. A chunk that had to wait (due after it
// was taken) has its lateness recorded in `zeitbuch`, when there is one; one
// already due was held up by a lowered delay or a slow receiver, not by the
// timer, and is not counted.
template <typename Strom>
asio::awaitable<void> schreibe(const std::atomic<std::int64_t>& ping, Schlange& schlange,
                               Strom& nach, messung::Zeitbuch* zeitbuch) {
  plattform::Wecker wecker(co_await asio::this_coro::executor);
  for (;;) {
    auto [ende, s] = co_await schlange.async_receive(AlsTupel);
    if (ende) co_return;
    const auto bis = Faellig(s.an, ping.load());
    if (bis > Uhr::now()) {
      const auto faellig = co_await WarteBis(wecker, bis);
      if (!faellig) co_return;
      if (zeitbuch) zeitbuch->Schreibt(bis, *faellig);
    }
    auto [fehler, n] = co_await asio::async_write(nach, asio::buffer(s.daten), AlsTupel);
    if (fehler) co_return;
  }
}

// The writer's task: after writing it releases a reader that waits for room,
// then closes `von` (ending a pending read) and `nach`.
template <typename Strom>
asio::awaitable<void> schreibeUndSchliesse(const std::atomic<std::int64_t>& ping, Schlange& schlange,
                                           Strom& von, Strom& nach, messung::Zeitbuch* zeitbuch) {
  co_await schreibe(ping, schlange, nach, zeitbuch);
  schlange.cancel();
  schlange.close();
  schliesse(von);
  schliesse(nach);
}

}  // namespace leitung

// Carries bytes from `von` to `nach`: first the chunks of `vorab`, then every
// chunk read from `von`, in order, each when it is due by the delay that `ping`
// holds as the writer takes it. Returns when the direction has ended, having
// closed `von` and then `nach`; nothing it started outlives it. A reader that
// fails (say, `kopie` finds no memory) ends the direction like the end of `von`.
// The writer records its lateness in `zeitbuch`, its relay thread's, if given.
//
// `Strom` is the relay's TCP socket; a test may give a stream of its own that
// reads, writes, waits for readability and closes as the socket does.
template <typename Strom>
boost::asio::awaitable<void> leite(const std::atomic<std::int64_t>& ping, Strom& von, Strom& nach,
                                   std::vector<stueck> vorab, std::size_t platz = SchlangenPlatz,
                                   Kopie kopie = Kopiere, messung::Zeitbuch* zeitbuch = nullptr) {
  namespace asio = boost::asio;
  // The reader uses this frame: a cancelled caller must still wait for it here
  // rather than leave by an exception.
  const bool werfen = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto ex = co_await asio::this_coro::executor;
  leitung::Schlange schlange(ex, platz);
  for (auto& s : vorab) schlange.try_send(boost::system::error_code{}, std::move(s));
  // The reader is a task of its own on this executor (cheaper for an idle
  // connection than running both halves as a parallel group); when it ends,
  // it ends the wait for it.
  bool liest = true;
  asio::steady_timer leserEnde(ex, Uhr::time_point::max());
  asio::co_spawn(ex, leitung::lies(von, schlange, kopie), [&](std::exception_ptr fehler) {
    // Even the end message could not be queued: closing drops what is still
    // queued, but it ends the writer's wait.
    if (fehler) schlange.close();
    liest = false;
    leserEnde.cancel();
  });
  co_await leitung::schreibeUndSchliesse(ping, schlange, von, nach, zeitbuch);
  while (liest) co_await leserEnde.async_wait(AlsTupel);
  co_await asio::this_coro::throw_if_cancelled(werfen);
}

// The relay's own use is compiled once, in leitung.cpp.
extern template boost::asio::awaitable<void> leite(const std::atomic<std::int64_t>& ping,
                                                   boost::asio::ip::tcp::socket& von,
                                                   boost::asio::ip::tcp::socket& nach,
                                                   std::vector<stueck> vorab, std::size_t platz,
                                                   Kopie kopie, messung::Zeitbuch* zeitbuch);

}  // namespace lagomat
