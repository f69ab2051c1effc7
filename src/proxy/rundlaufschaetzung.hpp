// The server's round trip as the page shows it: what the game's own ping would
// show without the relay, from the kernel's figures of a server connection,
// sampled once a second. Pure: no sockets, no clock.
//
// Neither kernel figure means that by itself. The smallest round trip is the
// best case of the last five minutes (Linux) or of the whole connection
// (Windows): it misses a path that got slower, and on a jittery path it is
// the luckiest packet's. The smoothed one follows the path within a second,
// but whenever the server holds back its acknowledgement in the hope of
// sending it with data (up to 40 ms on Linux), the relay's data waits that
// long for it: for seconds at a time the smoothed figure reads 5 to 45 ms
// above the path. The game's data does not wait for that, so its ping does
// not include it.
//
// Hence: each second's figure is the smoothed round trip less a quarter of
// its mean deviation (seconds when only some acknowledgements wait have a
// large deviation), never below the smallest; the round trip shown is the
// tenth percentile of the last 20 such figures, the third smallest. Seconds
// with waiting acknowledgements come in runs, measured up to 14 s long on a
// 120 ms path, so a window of 20 holds clean ones; a low rank rather than the
// smallest keeps a few lucky seconds on a jittery path from standing for
// 20 s; and a path that got slower shows once the faster seconds have left
// the window, within 20 s. A faster path shows once three clean seconds have
// come, which the server's acknowledgements, still slow from the slower path,
// delayed by up to 16 s. Weighed on a delayed path against a real server
// (scripts/rundlauf_strecke.sh) beside the smallest, the smoothed one, and
// minimum, percentiles and median of the smoothed one over 5 to 30 s: on a
// steady path within 3 ms of the server's own ping (0 to 2 ms above), a
// slower one within 20 s, and on a path of 40 ± 30 ms within 1 ms of the
// server's usual value, where the smallest figure is 30 ms below it. Windows
// gives no deviation; there the figure is the smoothed one's, which came out
// the same on a steady path and up to 4 ms higher after a change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "plattform/rundlauf.hpp"

namespace lagomat {

// What one second's kernel figures say of the round trip, in µs: the smoothed
// one less a quarter of its deviation, never below the smallest; the smallest
// alone where there is no smoothed one.
std::int64_t Sekundenwert(const plattform::Rundlaufwerte& w);

// One server connection's round trip from its per-second samples.
class Rundlaufschaetzung {
 public:
  static constexpr std::size_t Fenster = 20;  // the samples that count, one a second

  // One second's figures of the kernel.
  void Nimm(const plattform::Rundlaufwerte& w);

  // The time the dial took, which stands in until the first sample (and for
  // good where the system gives none).
  void Waehlzeit(std::int64_t us) { waehlzeit_ = us; }

  // The round trip in µs: the window's tenth percentile (nearest rank: the
  // smallest of up to 5 samples, the second smallest of 6 to 15, the third
  // of 16 to 20); before any sample the dial time; nothing without either.
  std::optional<std::int64_t> Wert() const;

 private:
  std::array<std::int64_t, Fenster> werte_{};  // a ring, the newest at (n_ - 1) % Fenster
  std::size_t n_ = 0;                           // samples taken in all
  std::optional<std::int64_t> waehlzeit_;
};

// A server connection's figure as the relay threads compare them: since when
// the connection is registered (the relay clock's ticks) and its round trip.
struct Rundlaufstand {
  std::int64_t seit;
  std::int64_t us;
};

// The figure of the longer-lived of two connections. A play connection lives
// as long as the game stays on the server; the server list's pings beside it
// last under a second and so never displace its figure, and the choice stays
// with one connection instead of hopping between them.
std::optional<Rundlaufstand> Aelterer(std::optional<Rundlaufstand> a, std::optional<Rundlaufstand> b);

}  // namespace lagomat
