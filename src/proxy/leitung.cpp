/*
 * Computes the times that decide when a relayed chunk is written. Ankunft dates a chunk on the
 * monotonic clock; the reader stores that in the chunk, and the writer's Faelligkeit turns it into
 * a due time, through Faellig with no option on, otherwise through FaelligGestaltet and then
 * Aussetzer. The functions here keep no state: the caller passes in the predecessor's time.
 */
#include "proxy/leitung.hpp"

#include <algorithm>
#include <limits>

namespace lagomat {

namespace asio = boost::asio;
using asio::ip::tcp;

Uhr::time_point Faellig(Uhr::time_point an, std::int64_t ping) {
  using Nanos = std::chrono::nanoseconds;
  static_assert(std::is_same_v<Uhr::duration, Nanos>);
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  std::int64_t ns = 0;
  // The factor is positive, so the sign of `ping` alone tells which end overflowed. A ping of 3
  // gives 3,000,000 ns, halved below to 1.5 ms.
  if (__builtin_mul_overflow(ping, std::int64_t{1'000'000}, &ns)) ns = ping < 0 ? min : max;
  std::int64_t halb = ns / 2;
  std::int64_t zeit = 0;
  if (__builtin_add_overflow(an.time_since_epoch().count(), halb, &zeit)) zeit = halb < 0 ? min : max;
  return Uhr::time_point(Nanos(zeit));
}

Bytes Kopiere(std::span<const std::uint8_t> gelesen) { return Bytes(gelesen.begin(), gelesen.end()); }

Uhr::time_point Ankunft(std::optional<std::int64_t> wandNs, std::int64_t wandJetzt, Uhr::time_point jetzt,
                        Uhr::time_point vorher) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  if (!wandNs) return jetzt;
  // Keeps `spielraum` from going negative, which std::clamp needs for its upper bound.
  const auto frueh = std::min(vorher, jetzt);
  // How long ago the stamp was (a stamp ahead of the wall clock: no time ago),
  // and how far back the chunk ahead allows.
  std::int64_t her = 0, spielraum = 0;
  if (__builtin_sub_overflow(wandJetzt, *wandNs, &her)) her = *wandNs < 0 ? max : 0;
  // Overflows for a first chunk, whose `vorher` is time_point::min(); the stamp's age is then not
  // limited.
  if (__builtin_sub_overflow(jetzt.time_since_epoch().count(), frueh.time_since_epoch().count(), &spielraum))
    spielraum = max;
  return jetzt - std::chrono::nanoseconds(std::clamp<std::int64_t>(her, 0, spielraum));
}

Uhr::time_point FaelligGestaltet(const Gestaltung& g, int richtung, Uhr::time_point an, std::int64_t pingMs,
                                 std::optional<Uhr::time_point> vorher) {
  using std::chrono::nanoseconds;
  constexpr auto locker = std::memory_order_relaxed;
  const std::int64_t grundUs = g.Grundzusatz(pingMs);
  const auto welle = gestaltung::EinwegSchwankung(g.saat, richtung, g.schwankung.load(locker), an.time_since_epoch().count());
  // Half of a µs value in ns is times 500: 40,000 µs becomes 20 ms each way.
  auto faellig = an + nanoseconds(grundUs * 500 + welle);
  if (vorher) faellig = std::max(faellig, *vorher);
  // The cap comes last and wins over `vorher`; order still holds while arrivals never go
  // backwards.
  return std::min(faellig, an + gestaltung::HoechsteHaltezeit);
}

std::optional<Uhr::time_point> Aussetzer(const Gestaltung& g, Uhr::time_point an, Uhr::time_point faellig) {
  const Uhr::time_point bis{std::chrono::nanoseconds(g.haltBis.load(std::memory_order_relaxed))};
  if (bis <= faellig) return std::nullopt;
  // With this cap, even a freeze that is prolonged again and again cannot keep the writer's loop
  // waiting for ever.
  return std::min(bis, an + gestaltung::HoechsteHaltezeit);
}

template asio::awaitable<void> leite(const std::atomic<std::int64_t>& ping, tcp::socket& von,
                                     tcp::socket& nach, std::vector<stueck> vorab,
                                     std::size_t platz, Kopie kopie, Begleitung begleitung);

}  // namespace lagomat
