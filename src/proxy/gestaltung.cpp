#include "proxy/gestaltung.hpp"

#include <algorithm>

namespace lagomat {

bool Gueltig(const Erweitert& e) {
  const bool aussetzer = e.aussetzerAlle == 0 || (e.aussetzerAlle >= 5 && e.aussetzerAlle <= 300);
  return e.schwankung >= 0 && e.schwankung <= 500 && aussetzer && e.aussetzerDauer >= 100 &&
         e.aussetzerDauer <= 5000;
}

std::int64_t Gestaltung::Grundzusatz(std::int64_t pingMs) const {
  constexpr auto locker = std::memory_order_relaxed;
  if (ziel.load(locker)) return std::clamp<std::int64_t>(zusatz.load(locker), 0, 10'000'000);
  return std::clamp<std::int64_t>(pingMs, 0, 10'000) * 1000;
}

namespace gestaltung {

namespace {

// SplitMix64's finaliser: a well-mixed 64-bit value for each input.
std::uint64_t mische(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Knot `k`'s value, drawn evenly from 0 to `hoechstens` ns.
std::int64_t knoten(std::uint64_t saat, int richtung, std::int64_t k, std::int64_t hoechstens) {
  const auto z = mische(saat ^ mische(static_cast<std::uint64_t>(richtung) + 1) ^ mische(static_cast<std::uint64_t>(k)));
  return static_cast<std::int64_t>(z % static_cast<std::uint64_t>(hoechstens + 1));
}

}  // namespace

std::int64_t EinwegSchwankung(std::uint64_t saat, int richtung, std::int64_t jMs, std::int64_t tNs) {
  if (jMs <= 0) return 0;
  const std::int64_t hoechstens = std::min<std::int64_t>(jMs, 500) * 1'000'000 / 2;
  const std::int64_t abstand = Knotenabstand.count();
  // Floor division, so that times before the clock's zero work too.
  std::int64_t k = tNs / abstand;
  std::int64_t rest = tNs % abstand;
  if (rest < 0) {
    --k;
    rest += abstand;
  }
  const auto a = knoten(saat, richtung, k, hoechstens), b = knoten(saat, richtung, k + 1, hoechstens);
  // |b - a| <= 2.5e8 and rest < 1e9: the product fits.
  return a + (b - a) * rest / abstand;
}

std::int64_t ZielZusatz(std::int64_t zielMs, std::optional<std::int64_t> serverUs, std::optional<std::int64_t> bisher) {
  const std::int64_t ziel = std::clamp<std::int64_t>(zielMs, 0, 10'000) * 1000;
  const std::int64_t soll = std::max<std::int64_t>(0, ziel - std::max<std::int64_t>(0, serverUs.value_or(0)));
  if (!bisher) return soll;
  const auto abstand = soll - *bisher;
  if (abstand >= -Schwelle && abstand <= Schwelle) return *bisher;
  return *bisher + std::clamp<std::int64_t>(abstand, -Schritt, Schritt);
}

bool AussetzerBeginnt(std::uint64_t& zufall, std::int64_t alle) {
  // A 64-bit linear congruential step; its high bits are the draw.
  zufall = zufall * 6364136223846793005ULL + 1442695040888963407ULL;
  return alle > 0 && (zufall >> 33) % static_cast<std::uint64_t>(alle) == 0;
}

}  // namespace gestaltung

}  // namespace lagomat
