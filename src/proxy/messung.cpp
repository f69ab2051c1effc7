#include "proxy/messung.hpp"

namespace lagomat::messung {

namespace {

constexpr auto locker = std::memory_order_relaxed;

}  // namespace

std::int64_t Verteilung::Perzentil(std::uint64_t prozent) const {
  if (gesamt == 0) return 0;
  std::uint64_t bisher = 0;
  for (std::size_t i = 0; i < Faecher; ++i) {
    bisher += anzahl[i];
    if (bisher * 100 >= prozent * gesamt) return std::min(ObergrenzeVon(i).value_or(hoechste), hoechste);
  }
  return hoechste;
}

void Verteilung::Nimm(const Verteilung& andere) {
  for (std::size_t i = 0; i < Faecher; ++i) anzahl[i] += andere.anzahl[i];
  gesamt += andere.gesamt;
  hoechste = std::max(hoechste, andere.hoechste);
}

void Verspaetungen::Zaehle(std::int64_t sekunde, std::int64_t mikros) {
  auto& s = ring_[static_cast<std::size_t>(sekunde) % Sekunden];
  if (s.nummer.load(locker) != sekunde) {
    // A minute old or never used: cleared first, then named, so a reader that
    // sees the new number sees the cleared counts.
    for (auto& a : s.anzahl) a.store(0, locker);
    s.hoechste.store(0, locker);
    s.nummer.store(sekunde, std::memory_order_release);
  }
  mikros = std::max<std::int64_t>(mikros, 0);
  // The only writer: a load and a store, no read-modify-write.
  auto& a = s.anzahl[FachVon(mikros)];
  a.store(a.load(locker) + 1, locker);
  if (mikros > s.hoechste.load(locker)) s.hoechste.store(mikros, locker);
}

void Verspaetungen::AddiereZu(Verteilung& v, std::int64_t sekunde) const {
  if (sekunde < 0) return;
  const auto& s = ring_[static_cast<std::size_t>(sekunde) % Sekunden];
  if (s.nummer.load(std::memory_order_acquire) != sekunde) return;
  for (std::size_t i = 0; i < Faecher; ++i) {
    const auto n = s.anzahl[i].load(locker);
    v.anzahl[i] += n;
    v.gesamt += n;
  }
  v.hoechste = std::max(v.hoechste, s.hoechste.load(locker));
}

}  // namespace lagomat::messung
