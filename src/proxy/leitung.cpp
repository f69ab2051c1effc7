/*
 * Holds the due-time arithmetic and the chunk copy for the relay, and the one compiled instance of
 * `leite` for TCP sockets.
 */
#include "proxy/leitung.hpp"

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
  // A ping of 100 gives 100,000,000 ns, so `halb` is 50 ms. The factor is positive, so the sign of
  // `ping` tells which bound was passed.
  if (__builtin_mul_overflow(ping, std::int64_t{1'000'000}, &ns)) ns = ping < 0 ? min : max;
  std::int64_t halb = ns / 2;
  std::int64_t zeit = 0;
  // The sum can only overflow in the direction of `halb`.
  if (__builtin_add_overflow(an.time_since_epoch().count(), halb, &zeit)) zeit = halb < 0 ? min : max;
  return Uhr::time_point(Nanos(zeit));
}

Bytes Kopiere(std::span<const std::uint8_t> gelesen) { return Bytes(gelesen.begin(), gelesen.end()); }

template asio::awaitable<void> leite(const std::atomic<std::int64_t>& ping, tcp::socket& von,
                                     tcp::socket& nach, std::vector<stueck> vorab,
                                     std::size_t platz, Kopie kopie, messung::Zeitbuch* zeitbuch);

}  // namespace lagomat
