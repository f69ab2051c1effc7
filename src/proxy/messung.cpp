#include "proxy/messung.hpp"

namespace lagomat::messung {

namespace {

constexpr auto locker = std::memory_order_relaxed;

// A sequence lock with one writer: the writer makes the counter odd, changes
// the values, makes it even again; a reader keeps what it read only when the
// counter was even before and unchanged after. Values are atomics read and
// written relaxed; the fences order them against the counter.
void beginneAenderung(std::atomic<std::uint64_t>& folge) {
  folge.store(folge.load(locker) + 1, locker);
  std::atomic_thread_fence(std::memory_order_release);
}

void beendeAenderung(std::atomic<std::uint64_t>& folge) {
  folge.store(folge.load(locker) + 1, std::memory_order_release);
}

bool ungestoert(const std::atomic<std::uint64_t>& folge, std::uint64_t vorher) {
  std::atomic_thread_fence(std::memory_order_acquire);
  return vorher % 2 == 0 && folge.load(locker) == vorher;
}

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
    // A minute old or never used: cleared and renamed inside the counter.
    beginneAenderung(s.folge);
    for (auto& a : s.anzahl) a.store(0, locker);
    s.hoechste.store(0, locker);
    s.nummer.store(sekunde, locker);
    beendeAenderung(s.folge);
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
  const auto vorher = s.folge.load(std::memory_order_acquire);
  if (s.nummer.load(locker) != sekunde) return;
  Verteilung gelesen;
  for (std::size_t i = 0; i < Faecher; ++i) {
    gelesen.anzahl[i] = s.anzahl[i].load(locker);
    gelesen.gesamt += gelesen.anzahl[i];
  }
  gelesen.hoechste = s.hoechste.load(locker);
  // Cleared meanwhile: the second is a minute old and gone.
  if (ungestoert(s.folge, vorher)) v.Nimm(gelesen);
}

void Sekundenbild::Schreibe(std::int64_t sekunde, const Inhalt& inhalt) {
  beginneAenderung(folge_);
  nummer_.store(sekunde, locker);
  rundlauf_.store(inhalt.rundlauf, locker);
  ping_.store(inhalt.ping, locker);
  offen_.store(inhalt.offen, locker);
  zusatz_.store(inhalt.zusatz, locker);
  beendeAenderung(folge_);
}

std::optional<Sekundenbild::Inhalt> Sekundenbild::Lies(std::int64_t sekunde) const {
  const auto vorher = folge_.load(std::memory_order_acquire);
  if (nummer_.load(locker) != sekunde) return std::nullopt;
  const Inhalt inhalt{rundlauf_.load(locker), ping_.load(locker), offen_.load(locker), zusatz_.load(locker)};
  if (!ungestoert(folge_, vorher)) return std::nullopt;
  return inhalt;
}

}  // namespace lagomat::messung
