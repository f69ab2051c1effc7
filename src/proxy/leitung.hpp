// One direction of a relayed connection: reads as fast as bytes arrive and
// writes each chunk once half the current extra delay has passed since it arrived.
#pragma once

#include <algorithm>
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

#include "plattform/plattform.hpp"
#include "plattform/wecker.hpp"
#include "grundlagen/netz.hpp"
#include "proxy/gestaltung.hpp"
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

// When a chunk was received, on the monotonic clock, from the kernel's
// wall-clock stamp `wandNs` of its bytes: as far before `jetzt` as the stamp
// lies before `wandJetzt` (the wall clock read with `jetzt`), but never before
// `vorher`, the chunk ahead of it, nor after `jetzt`, so that a step of the
// wall clock can neither put a chunk in the future nor before its
// predecessor. Without a stamp: `jetzt`, the moment the read returned.
// The wall clock now, in nanoseconds since its epoch: the clock of the kernel's stamps.
inline std::int64_t WandNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Uhr::time_point Ankunft(std::optional<std::int64_t> wandNs, std::int64_t wandJetzt, Uhr::time_point jetzt,
                        Uhr::time_point vorher);

// Which chunks' lateness the relay caused, for one direction's record. Every
// chunk counts but two kinds: one due before the chunk ahead of it (a lowered
// delay moved it up, and order keeps it behind), and one due before a write
// that had to wait for the receiver's flow control ended (the receiver held
// it up). A chunk late because its thread woke late or stalled counts.
class Zurechnung {
 public:
  // Whether the lateness of a chunk due at `faellig` is the relay's.
  bool Zaehlt(Uhr::time_point faellig) const { return faellig >= vorigeFaellig_ && faellig >= gehaltenBis_; }

  // A chunk due at `faellig` has been written; its write ended at `ende`,
  // having waited for the receiver when `gewartet`.
  void Geschrieben(Uhr::time_point faellig, bool gewartet, Uhr::time_point ende) {
    vorigeFaellig_ = std::max(vorigeFaellig_, faellig);
    if (gewartet) gehaltenBis_ = ende;
  }

 private:
  Uhr::time_point vorigeFaellig_ = Uhr::time_point::min();
  Uhr::time_point gehaltenBis_ = Uhr::time_point::min();
};

// What a direction's writer records into and shapes its delay by, beyond
// `ping`: its relay thread's record, and the relay's options with this
// direction's number (0: towards the server, 1: towards the client). A test
// may give none.
struct Begleitung {
  messung::Zeitbuch* zeitbuch = nullptr;
  const Gestaltung* gestaltung = nullptr;
  int richtung = 0;
};

// When a chunk that arrived at `an` is due while an option is on: the
// addition (the delay, or in Ziel mode what the target leaves, never below 0)
// half each way, and this direction's wandering; never before `vorher`, the
// due time of the chunk ahead, so that no chunk overtakes another; never more
// than gestaltung::HoechsteHaltezeit after `an`.
Uhr::time_point FaelligGestaltet(const Gestaltung& g, int richtung, Uhr::time_point an, std::int64_t pingMs,
                                 std::optional<Uhr::time_point> vorher);

// The end of a freeze that holds a chunk due at `faellig`, and never later
// than the most a chunk that arrived at `an` is held; nothing when none holds it.
std::optional<Uhr::time_point> Aussetzer(const Gestaltung& g, Uhr::time_point an, Uhr::time_point faellig);

// One direction's due times: the fixed delay's while no option is on;
// otherwise shaped (FaelligGestaltet), kept in order, and held by a freeze.
// Kept apart from the writer so that its coroutine frame, which every idle
// connection holds twice, stays small.
class Faelligkeit {
 public:
  explicit Faelligkeit(const Begleitung& b) : g_(b.gestaltung), richtung_(b.richtung) {}

  // The due time of a chunk that arrived at `an`, with the delay in force.
  Uhr::time_point Von(Uhr::time_point an, std::int64_t pingMs) {
    if (!gestaltet()) return Faellig(an, pingMs);
    return Gehalten(an, FaelligGestaltet(*g_, richtung_, an, pingMs, vorige_));
  }

  // `bis` again, or the end of a freeze that holds a chunk due then.
  Uhr::time_point Gehalten(Uhr::time_point an, Uhr::time_point bis) {
    if (!gestaltet()) return bis;
    const auto halt = Aussetzer(*g_, an, bis);
    vorige_ = halt ? std::max(*halt, bis) : bis;
    return *vorige_;
  }

 private:
  bool gestaltet() const { return g_ && g_->an.load(std::memory_order_relaxed); }

  const Gestaltung* g_;
  int richtung_;
  std::optional<Uhr::time_point> vorige_;  // the shaped due time of the chunk ahead
};

namespace leitung {

namespace asio = boost::asio;
using Schlange = asio::experimental::channel<void(boost::system::error_code, stueck)>;
inline constexpr std::size_t leseGroesse = 65536;

// One read: the count, and the kernel's wall-clock stamp of the bytes when
// there is one. A stream of a test reads without one.
struct Lesung {
  std::size_t n = 0;
  std::optional<std::int64_t> wandNs;
};

template <typename Strom>
bool stempleEmpfang(Strom&) {
  return false;
}

inline bool stempleEmpfang(asio::ip::tcp::socket& s) {
  return plattform::StempleEmpfang(static_cast<std::uintptr_t>(s.native_handle()));
}

template <typename Strom>
Lesung liesEinmal(Strom& von, bool, std::span<std::uint8_t> puffer, boost::system::error_code& ec) {
  return {von.read_some(asio::buffer(puffer.data(), puffer.size()), ec), std::nullopt};
}

// With stamps granted, the platform's read, which hands the stamp over; the
// end of the stream is an error, as with a socket's own read.
inline Lesung liesEinmal(asio::ip::tcp::socket& von, bool gestempelt, std::span<std::uint8_t> puffer,
                         boost::system::error_code& ec) {
  if (!gestempelt) return {von.read_some(asio::buffer(puffer.data(), puffer.size()), ec), std::nullopt};
  const auto e = plattform::Empfange(static_cast<std::uintptr_t>(von.native_handle()), puffer.data(), puffer.size());
  ec = e.fehler ? boost::system::error_code(e.fehler, boost::system::system_category())
       : e.ende ? boost::system::error_code(asio::error::eof)
                : boost::system::error_code();
  return {e.n, e.wandNs};
}

// Reads `von` until it fails and queues every read as a chunk of its exact size,
// so a few bytes waiting out a long delay do not pin a whole read buffer. While
// nothing is there it waits for readability without holding a buffer: reads go
// into the thread's one buffer and are copied out at once, so an idle connection
// costs no read buffer. A chunk's arrival is when the kernel received its
// bytes, where the kernel says so: a reader that comes late adds nothing to
// the hold. `vorher` is the arrival of the chunk ahead of the first one read.
template <typename Strom>
asio::awaitable<void> liesBisFehler(Strom& von, Schlange& schlange, Kopie kopie, Uhr::time_point vorher) {
  // Used only between a read and the copy, with no suspension in between.
  thread_local std::array<std::uint8_t, leseGroesse> puffer;
  boost::system::error_code ec;
  von.non_blocking(true, ec);
  const bool gestempelt = !ec && stempleEmpfang(von);
  while (!ec) {
    const auto gelesen = liesEinmal(von, gestempelt, puffer, ec);
    if (ec == asio::error::would_block) {
      std::tie(ec) = co_await von.async_wait(asio::socket_base::wait_read, AlsTupel);
      continue;
    }
    if (gelesen.n > 0) {
      const auto jetzt = Uhr::now();
      vorher = gelesen.wandNs ? Ankunft(gelesen.wandNs, WandNs(), jetzt, vorher) : jetzt;
      stueck s{vorher, kopie(std::span(puffer).first(gelesen.n))};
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
asio::awaitable<void> lies(Strom& von, Schlange& schlange, Kopie kopie, Uhr::time_point vorher) {
  try {
    co_await liesBisFehler(von, schlange, kopie, vorher);
  } catch (...) {
    // Ends like a failed read; the queue's end follows below.
  }
  co_await schlange.async_send(asio::error::eof, stueck{}, AlsTupel);
}

// Writes all of `daten` to `nach`, which does not block; gives the error, if
// any, and whether the write had to wait for room (the receiver's flow
// control held it).
struct Geschrieben {
  boost::system::error_code fehler;
  bool gewartet = false;
};

template <typename Strom>
asio::awaitable<Geschrieben> schreibeGanz(Strom& nach, const Bytes& daten) {
  Geschrieben g;
  for (std::size_t fort = 0; fort < daten.size() && !g.fehler;) {
    fort += nach.write_some(asio::buffer(daten) + fort, g.fehler);
    if (g.fehler != asio::error::would_block) continue;
    g.gewartet = true;
    std::tie(g.fehler) = co_await nach.async_wait(asio::socket_base::wait_write, AlsTupel);
  }
  co_return g;
}

// Writes the queued chunks in order, each when it is due; stops at the end of
// the queue or at the first failure. Each write's lateness, its start less its
// due time, goes into the record, when there is one, unless the relay did not
// cause it (see Zurechnung). While an option is on, the due time is shaped
// (FaelligGestaltet) and a freeze holds what falls due in it until its end.
template <typename Strom>
asio::awaitable<void> schreibe(const std::atomic<std::int64_t>& ping, Schlange& schlange, Strom& nach,
                               const Begleitung& begleitung) {
  plattform::Wecker wecker(co_await asio::this_coro::executor);
  boost::system::error_code egal;
  nach.non_blocking(true, egal);
  Zurechnung zurechnung;
  Faelligkeit faelligkeit(begleitung);
  for (;;) {
    auto [ende, s] = co_await schlange.async_receive(AlsTupel);
    if (ende) co_return;
    auto bis = faelligkeit.Von(s.an, ping.load());
    auto beginn = Uhr::now();
    while (bis > beginn) {
      const auto faellig = co_await WarteBis(wecker, bis);
      if (!faellig) co_return;
      beginn = *faellig;
      // A freeze that began while this chunk waited holds it to its end.
      bis = faelligkeit.Gehalten(s.an, bis);
    }
    if (begleitung.zeitbuch && zurechnung.Zaehlt(bis)) begleitung.zeitbuch->Schreibt(bis, beginn);
    const auto w = co_await schreibeGanz(nach, s.daten);
    if (w.fehler) co_return;
    zurechnung.Geschrieben(bis, w.gewartet, w.gewartet ? Uhr::now() : beginn);
  }
}

// The writer's task: after writing it releases a reader that waits for room,
// then closes `von` (ending a pending read) and `nach`.
template <typename Strom>
asio::awaitable<void> schreibeUndSchliesse(const std::atomic<std::int64_t>& ping, Schlange& schlange,
                                           Strom& von, Strom& nach, const Begleitung& begleitung) {
  co_await schreibe(ping, schlange, nach, begleitung);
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
// The writer records its lateness and shapes its delay by `begleitung`.
//
// `Strom` is the relay's TCP socket; a test may give a stream of its own that
// reads, writes, waits for readability and closes as the socket does.
template <typename Strom>
boost::asio::awaitable<void> leite(const std::atomic<std::int64_t>& ping, Strom& von, Strom& nach,
                                   std::vector<stueck> vorab, std::size_t platz = SchlangenPlatz,
                                   Kopie kopie = Kopiere, Begleitung begleitung = {}) {
  namespace asio = boost::asio;
  // The reader uses this frame: a cancelled caller must still wait for it here
  // rather than leave by an exception.
  const bool werfen = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto ex = co_await asio::this_coro::executor;
  leitung::Schlange schlange(ex, platz);
  const auto vorher = vorab.empty() ? Uhr::time_point::min() : vorab.back().an;
  for (auto& s : vorab) schlange.try_send(boost::system::error_code{}, std::move(s));
  // The reader is a task of its own on this executor (cheaper for an idle
  // connection than running both halves as a parallel group); when it ends,
  // it ends the wait for it.
  bool liest = true;
  asio::steady_timer leserEnde(ex, Uhr::time_point::max());
  asio::co_spawn(ex, leitung::lies(von, schlange, kopie, vorher), [&](std::exception_ptr fehler) {
    // Even the end message could not be queued: closing drops what is still
    // queued, but it ends the writer's wait.
    if (fehler) schlange.close();
    liest = false;
    leserEnde.cancel();
  });
  co_await leitung::schreibeUndSchliesse(ping, schlange, von, nach, begleitung);
  while (liest) co_await leserEnde.async_wait(AlsTupel);
  co_await asio::this_coro::throw_if_cancelled(werfen);
}

// The relay's own use is compiled once, in leitung.cpp.
extern template boost::asio::awaitable<void> leite(const std::atomic<std::int64_t>& ping,
                                                   boost::asio::ip::tcp::socket& von,
                                                   boost::asio::ip::tcp::socket& nach,
                                                   std::vector<stueck> vorab, std::size_t platz,
                                                   Kopie kopie, Begleitung begleitung);

}  // namespace lagomat
