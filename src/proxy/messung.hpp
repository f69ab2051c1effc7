// What the relay measures for the page: how late each relay thread's writers
// start a write after its due time, per second over the last minute, and what
// the page's graph shows per second. Recorded on the data path without a
// lock, an allocation or a system call; read and summed on the control side.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lagomat {

namespace messung {

using Uhr = std::chrono::steady_clock;

// Seconds kept: the last minute.
inline constexpr std::size_t Sekunden = 60;

// Lateness is counted in buckets of microseconds, each no wider than a tenth
// of its lower bound or 50 µs, whichever is larger, from 0 to 10 s; one last
// bucket takes everything from there on.
inline constexpr std::int64_t Obergrenze = 10'000'000;

constexpr std::int64_t breite(std::int64_t unten) { return std::max<std::int64_t>(50, unten / 10); }

constexpr std::size_t anzahlFaecher() {
  std::size_t n = 1;  // the last, open one
  for (std::int64_t u = 0; u < Obergrenze; u += breite(u)) ++n;
  return n;
}

inline constexpr std::size_t Faecher = anzahlFaecher();

// The lower bound of each bucket, ascending; the first is 0.
inline constexpr std::array<std::int64_t, Faecher> Untergrenzen = [] {
  std::array<std::int64_t, Faecher> u{};
  for (std::size_t i = 1; i < Faecher; ++i) u[i] = u[i - 1] + breite(u[i - 1]);
  return u;
}();

// The bucket that holds `mikros` (negative counts as 0).
inline std::size_t FachVon(std::int64_t mikros) {
  auto nach = std::upper_bound(Untergrenzen.begin(), Untergrenzen.end(), mikros);
  return nach == Untergrenzen.begin() ? 0 : static_cast<std::size_t>(nach - Untergrenzen.begin() - 1);
}

// The first value beyond bucket `i`; none for the last, open one.
inline std::optional<std::int64_t> ObergrenzeVon(std::size_t i) {
  if (i + 1 >= Faecher) return std::nullopt;
  return Untergrenzen[i + 1];
}

// A lateness distribution summed on the reading side: counts per bucket and the
// largest value.
struct Verteilung {
  std::array<std::uint64_t, Faecher> anzahl{};
  std::uint64_t gesamt = 0;
  std::int64_t hoechste = 0;

  // The upper bound of the first bucket at which at least `prozent` % of the
  // values lie, never more than the largest value; 0 with no values.
  std::int64_t Perzentil(std::uint64_t prozent) const;
  void Nimm(const Verteilung& andere);
};

// One relay thread's record: one writer (that thread), readers anywhere. Each
// of 60 seconds has its own histogram in a ring; a second's slot is cleared by
// the first write that falls into it a minute later. Fixed size, nothing per
// connection: about 28 KiB a relay thread.
//
// The clearing is framed by a sequence counter, odd while it runs: a reader
// that finds it changed across its read has summed a slot that was being
// reused, and drops what it read, so that no second is ever read mixed with
// the one a minute later.
class Verspaetungen {
 public:
  // Counts a write that started `mikros` after its due time, in relay second
  // `sekunde`. The writing thread only.
  void Zaehle(std::int64_t sekunde, std::int64_t mikros);

  // Adds second `sekunde`'s values to `v`; nothing when that second holds none
  // or its slot was reused meanwhile.
  void AddiereZu(Verteilung& v, std::int64_t sekunde) const;

 private:
  struct Sekunde {
    std::atomic<std::uint64_t> folge{0};   // odd while the slot is cleared
    std::atomic<std::int64_t> nummer{-1};  // the relay second it holds; -1: none yet
    std::atomic<std::int64_t> hoechste{0};
    std::array<std::atomic<std::uint32_t>, Faecher> anzahl{};
  };
  std::array<Sekunde, Sekunden> ring_;
};

// A relay second's entry of the page's graph, written once a second by one
// relay thread and read anywhere; a read never mixes two seconds' values (a
// sequence counter frames each write).
class Sekundenbild {
 public:
  struct Inhalt {
    std::int64_t rundlauf = -1;  // the server's round trip then, µs; -1: unknown
    std::int64_t ping = 0;       // the delay in force then, ms
    bool offen = false;          // whether a connection was open then
    std::int64_t zusatz = -1;    // the round trip the options added then, µs; -1: none on
  };

  // Makes this the entry of relay second `sekunde`. The writing thread only.
  void Schreibe(std::int64_t sekunde, const Inhalt& inhalt);

  // The entry of relay second `sekunde`; nothing when it holds another second
  // or was being rewritten while read.
  std::optional<Inhalt> Lies(std::int64_t sekunde) const;

 private:
  std::atomic<std::uint64_t> folge_{0};   // odd while a write runs
  std::atomic<std::int64_t> nummer_{-1};  // the relay second it holds; -1: none yet
  std::atomic<std::int64_t> rundlauf_{-1};
  std::atomic<std::int64_t> ping_{0};
  std::atomic<bool> offen_{false};
  std::atomic<std::int64_t> zusatz_{-1};
};

// The relay second (since `beginn`) that `t` falls into.
inline std::int64_t SekundeVon(Uhr::time_point beginn, Uhr::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t - beginn).count();
}

// What the writers of one relay thread record into, with the relay's clock.
struct Zeitbuch {
  explicit Zeitbuch(Uhr::time_point b) : beginn(b) {}

  // A write due at `faellig` that starts at `jetzt`.
  void Schreibt(Uhr::time_point faellig, Uhr::time_point jetzt) {
    verspaetungen.Zaehle(SekundeVon(beginn, jetzt),
                         std::chrono::duration_cast<std::chrono::microseconds>(jetzt - faellig).count());
  }

  const Uhr::time_point beginn;  // the relay's second 0
  Verspaetungen verspaetungen;
};

}  // namespace messung

// What `/messung` reports of a running relay, every duration in µs.
struct Messbild {
  struct Lage {
    std::int64_t max, p50, p99;
  };
  std::optional<std::int64_t> server;  // the newest round trip; none until known
  std::uint64_t stuecke = 0;           // delayed chunks in the last 60 s
  std::optional<Lage> verspaetung;     // their lateness; none while there are none
  // The game's ping per second, oldest first, the last the current second;
  // none for a second without an open connection or a known round trip.
  std::array<std::optional<std::int64_t>, messung::Sekunden> verlauf{};
  // While an option beyond the delay is on, or a freeze holds, in µs.
  struct Erweitert {
    bool aussetzer = false;            // a freeze holds now
    std::int64_t schwankung = 0;       // J, the most the round trip wanders above the addition
    std::optional<std::int64_t> ziel;  // the target, in Ziel mode
    std::int64_t zusatz = 0;           // the round trip the relay adds now, before the wandering
  };
  std::optional<Erweitert> erweitert;
};

}  // namespace lagomat
