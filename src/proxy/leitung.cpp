#include "proxy/leitung.hpp"

#include <array>
#include <exception>
#include <limits>
#include <tuple>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "plattform/wecker.hpp"
#include "proxy/netz.hpp"

namespace lagomat {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using Schlange = asio::experimental::channel<void(error_code, stueck)>;
constexpr std::size_t leseGroesse = 65536;

// Reads `von` until it fails and queues every read as a chunk of its exact size,
// so a few bytes waiting out a long delay do not pin a whole read buffer. While
// nothing is there it waits for readability without holding a buffer: reads go
// into the thread's one buffer and are copied out at once, so an idle connection
// costs no read buffer.
asio::awaitable<void> liesBisFehler(tcp::socket& von, Schlange& schlange, Kopie kopie) {
  // Used only between a read and the copy, with no suspension in between.
  thread_local std::array<std::uint8_t, leseGroesse> puffer;
  error_code ec;
  von.non_blocking(true, ec);
  while (!ec) {
    std::size_t n = von.read_some(asio::buffer(puffer), ec);
    if (ec == asio::error::would_block) {
      std::tie(ec) = co_await von.async_wait(tcp::socket::wait_read, AlsTupel);
      continue;
    }
    if (n > 0) {
      stueck s{Uhr::now(), kopie(std::span(puffer).first(n))};
      auto [voll] = co_await schlange.async_send(error_code{}, std::move(s), AlsTupel);
      if (voll) co_return;  // the writer has stopped
      // Let the writer and other connections run before reading again.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
}

// The reader task: whichever way reading ends, a failed read or an exception
// (a chunk that found no memory), the end goes into the queue as a last, empty
// message, after the chunks already queued, so the writer delivers those and stops.
asio::awaitable<void> lies(tcp::socket& von, Schlange& schlange, Kopie kopie) {
  try {
    co_await liesBisFehler(von, schlange, kopie);
  } catch (...) {
    // Ends like a failed read; the queue's end follows below.
  }
  co_await schlange.async_send(asio::error::eof, stueck{}, AlsTupel);
}

// Writes the queued chunks in order, each when it is due; stops at the end of
// the queue or at the first failure.
asio::awaitable<void> schreibe(const std::atomic<std::int64_t>& ping, Schlange& schlange,
                               tcp::socket& nach) {
  plattform::Wecker wecker(co_await asio::this_coro::executor);
  for (;;) {
    auto [ende, s] = co_await schlange.async_receive(AlsTupel);
    if (ende) co_return;
    const auto bis = Faellig(s.an, ping.load());
    if (bis > Uhr::now() && !co_await WarteBis(wecker, bis)) co_return;
    auto [fehler, n] = co_await asio::async_write(nach, asio::buffer(s.daten), AlsTupel);
    if (fehler) co_return;
  }
}

// The writer's task: after writing it releases a reader that waits for room,
// then closes `von` (ending a pending read) and `nach`.
asio::awaitable<void> schreibeUndSchliesse(const std::atomic<std::int64_t>& ping,
                                           Schlange& schlange, tcp::socket& von,
                                           tcp::socket& nach) {
  co_await schreibe(ping, schlange, nach);
  schlange.cancel();
  schlange.close();
  schliesse(von);
  schliesse(nach);
}

}  // namespace

Uhr::time_point Faellig(Uhr::time_point an, std::int64_t ping) {
  using Nanos = std::chrono::nanoseconds;
  static_assert(std::is_same_v<Uhr::duration, Nanos>);
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(ping, std::int64_t{1'000'000}, &ns)) ns = ping < 0 ? min : max;
  std::int64_t halb = ns / 2;
  std::int64_t zeit = 0;
  if (__builtin_add_overflow(an.time_since_epoch().count(), halb, &zeit)) zeit = halb < 0 ? min : max;
  return Uhr::time_point(Nanos(zeit));
}

Bytes Kopiere(std::span<const std::uint8_t> gelesen) { return Bytes(gelesen.begin(), gelesen.end()); }

asio::awaitable<void> leite(const std::atomic<std::int64_t>& ping, tcp::socket& von,
                            tcp::socket& nach, std::vector<stueck> vorab, std::size_t platz,
                            Kopie kopie) {
  // The reader uses this frame: a cancelled caller must still wait for it here
  // rather than leave by an exception.
  const bool werfen = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto ex = co_await asio::this_coro::executor;
  Schlange schlange(ex, platz);
  for (auto& s : vorab) schlange.try_send(error_code{}, std::move(s));
  // The reader is a task of its own on this executor (cheaper for an idle
  // connection than running both halves as a parallel group); when it ends,
  // it ends the wait for it.
  bool liest = true;
  asio::steady_timer leserEnde(ex, Uhr::time_point::max());
  asio::co_spawn(ex, lies(von, schlange, kopie), [&](std::exception_ptr fehler) {
    // Even the end message could not be queued: closing drops what is still
    // queued, but it ends the writer's wait.
    if (fehler) schlange.close();
    liest = false;
    leserEnde.cancel();
  });
  co_await schreibeUndSchliesse(ping, schlange, von, nach);
  while (liest) co_await leserEnde.async_wait(AlsTupel);
  co_await asio::this_coro::throw_if_cancelled(werfen);
}

}  // namespace lagomat
