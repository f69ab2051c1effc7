// The waits of one relay thread, earliest first: what one timer thread needs
// to keep a single kernel timer set to the earliest due time of many waits.
// Portable and without locks of its own; whoever shares it guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lagomat::plattform {

template <typename Eintrag>
class Weckliste {
 public:
  using Uhr = std::chrono::steady_clock;
  using Marke = std::uint64_t;  // names one wait, for its cancellation

  struct Neu {
    Marke marke;
    bool frueher;  // the new wait is now the earliest: the timer must be set anew
  };

  // Adds a wait due at `faellig`.
  Neu Fuege(Uhr::time_point faellig, Eintrag eintrag) {
    const Marke marke = naechsteMarke_++;
    const bool frueher = liste_.empty() || faellig < liste_.begin()->first.first;
    liste_.emplace(std::pair{faellig, marke}, std::move(eintrag));
    faelligkeit_.emplace(marke, faellig);
    return {marke, frueher};
  }

  // Removes the wait `marke` and gives its entry, which its owner then ends
  // as cancelled; nothing when it has already come due or been removed.
  std::optional<Eintrag> Entferne(Marke marke) {
    auto wo = faelligkeit_.find(marke);
    if (wo == faelligkeit_.end()) return std::nullopt;
    auto eintrag = liste_.extract(std::pair{wo->second, marke});
    faelligkeit_.erase(wo);
    return std::move(eintrag.mapped());
  }

  // Removes and gives the earliest wait if it is due by `jetzt`; waits due at
  // the same time come in the order they were added. One at a time, so that
  // whoever ends a wait may cancel or add others before taking the next.
  std::optional<Eintrag> NimmFaellige(Uhr::time_point jetzt) {
    if (liste_.empty() || liste_.begin()->first.first > jetzt) return std::nullopt;
    auto eintrag = liste_.extract(liste_.begin());
    faelligkeit_.erase(eintrag.key().second);
    return std::move(eintrag.mapped());
  }

  // Removes and gives every wait due by `jetzt`, in the order NimmFaellige gives them.
  std::vector<Eintrag> Faellige(Uhr::time_point jetzt) {
    std::vector<Eintrag> faellig;
    while (auto eintrag = NimmFaellige(jetzt)) faellig.push_back(std::move(*eintrag));
    return faellig;
  }

  // The earliest due time; nothing when no wait is left.
  std::optional<Uhr::time_point> Naechste() const {
    if (liste_.empty()) return std::nullopt;
    return liste_.begin()->first.first;
  }

  // Whether the wait `marke` is still under way.
  bool Wartet(Marke marke) const { return faelligkeit_.contains(marke); }

  std::size_t Anzahl() const { return liste_.size(); }

 private:
  std::map<std::pair<Uhr::time_point, Marke>, Eintrag> liste_;
  std::unordered_map<Marke, Uhr::time_point> faelligkeit_;
  Marke naechsteMarke_ = 0;
};

}  // namespace lagomat::plattform
