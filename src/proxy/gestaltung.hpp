// How the relay shapes its delay beyond the fixed `Ping`: a target for the
// game's whole ping, a round trip that wanders, and freezes. Each is off at
// its default, and then the delay is exactly `Ping`. The pure parts (the
// wandering, the steps towards a target) are here; the writer reads the
// shared `Gestaltung` once per chunk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace lagomat {

// The options beyond the delay, as the control side hands them over.
struct Erweitert {
  bool ziel = false;                   // the delay is the ping the game should get in total
  std::int64_t schwankung = 0;         // ms the round trip wanders above the delay, 0 to 500
  std::int64_t aussetzerAlle = 0;      // on average every so many s a freeze; 0: none, else 5 to 300
  std::int64_t aussetzerDauer = 1000;  // ms a freeze holds both directions, 100 to 5000
  bool operator==(const Erweitert&) const = default;
};

// Whether every option lies in its range.
bool Gueltig(const Erweitert& e);

namespace gestaltung {

// The wandering's knots lie this far apart; in between it moves in a straight
// line, so it changes by at most (J / 2) / Knotenabstand per unit of time.
inline constexpr std::chrono::nanoseconds Knotenabstand = std::chrono::seconds(1);

// The most a chunk is held in all, whatever the options say.
inline constexpr std::chrono::nanoseconds HoechsteHaltezeit = std::chrono::seconds(10);

// The wandering part of one direction's delay at `t` (ns on the monotonic
// clock), in ns: between 0 and half of `jMs` ms, so that both directions
// together add 0 to `jMs` to the round trip. Knots every Knotenabstand with
// values drawn evenly from that range by (`saat`, `richtung`, the knot's
// number), a straight line in between: a pure function of time, the same for
// every connection of a relay and every call.
std::int64_t EinwegSchwankung(std::uint64_t saat, int richtung, std::int64_t jMs, std::int64_t tNs);

// The steps towards a target. A change of the server's round trip within the
// threshold moves nothing (its estimate wanders by about 1.3 ms on a steady
// path); a larger one moves the addition by at most one step a second.
inline constexpr std::int64_t Schwelle = 2'000;  // µs
inline constexpr std::int64_t Schritt = 5'000;   // µs

// What the relay adds to the round trip, in µs, to reach `zielMs` in all:
// max(0, target − S) with `serverUs` the server's round trip (none: not yet
// known, then the whole target). `bisher`: the addition in force, moved
// towards that value by Schritt at most and not at all within Schwelle; none
// when the target or the mode has just been set, then it is taken at once.
std::int64_t ZielZusatz(std::int64_t zielMs, std::optional<std::int64_t> serverUs, std::optional<std::int64_t> bisher);

// Whether a freeze begins in this second: a chance of one in `alle`, drawn
// from `zufall` (which it advances), so that freezes come on average every
// `alle` seconds; never while `alle` is 0.
bool AussetzerBeginnt(std::uint64_t& zufall, std::int64_t alle);

}  // namespace gestaltung

// The shaping of one relay, read by its writers on the data path (relaxed
// atomics, no lock) and set by the control side and the relay's timer.
struct Gestaltung {
  explicit Gestaltung(std::uint64_t s) : saat(s) {}

  // The round trip added now, before the wandering, in µs: in Ziel mode what
  // the target leaves, else the delay `pingMs`, each within 0 to 10 s.
  std::int64_t Grundzusatz(std::int64_t pingMs) const;

  const std::uint64_t saat;                    // the relay's seed for the wandering
  std::atomic<bool> an{false};                 // an option is on: the writers shape
  std::atomic<bool> ziel{false};
  std::atomic<std::int64_t> zusatz{0};         // µs added to the round trip in Ziel mode
  std::atomic<std::int64_t> schwankung{0};     // ms, J
  std::atomic<std::int64_t> aussetzerAlle{0};  // s
  std::atomic<std::int64_t> aussetzerDauer{1000};  // ms
  // A freeze holds both directions until then (ns on the monotonic clock).
  std::atomic<std::int64_t> haltBis{std::numeric_limits<std::int64_t>::min()};
};

}  // namespace lagomat
