/*
 * Nimm reduces each kernel sample through Sekundenwert into a ring, Wert ranks what the ring
 * holds, and Aelterer chooses between two connections' results.
 */
#include "proxy/rundlaufschaetzung.hpp"

#include <algorithm>

namespace lagomat {

std::int64_t Sekundenwert(const plattform::Rundlaufwerte& w) {
  if (w.geglaettet <= 0) return w.kleinster;
  return std::max(w.geglaettet - w.abweichung / 4, w.kleinster);
}

void Rundlaufschaetzung::Nimm(const plattform::Rundlaufwerte& w) {
  const auto wert = Sekundenwert(w);
  if (wert <= 0) return;
  werte_[n_ % Fenster] = wert;
  ++n_;
}

std::optional<std::int64_t> Rundlaufschaetzung::Wert() const {
  if (n_ == 0) return waehlzeit_;
  const auto anzahl = std::min(n_, Fenster);
  // Ranked in a copy, since reordering the ring would make Nimm overwrite something other than the
  // oldest sample.
  auto sortiert = werte_;
  const auto rang = (anzahl - 1 + 5) / 10;  // nearest rank of the tenth percentile
  // Slots from anzahl on are still zero and would rank lowest.
  std::nth_element(sortiert.begin(), sortiert.begin() + static_cast<std::ptrdiff_t>(rang),
                   sortiert.begin() + static_cast<std::ptrdiff_t>(anzahl));
  return sortiert[rang];
}

std::optional<Rundlaufstand> Aelterer(std::optional<Rundlaufstand> a, std::optional<Rundlaufstand> b) {
  if (!a) return b;
  if (!b) return a;
  // On a tie a stays.
  return b->seit < a->seit ? b : a;
}

}  // namespace lagomat
