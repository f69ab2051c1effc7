// Resolving the user's server text: host:port, else a Minecraft SRV record,
// else the text itself on the default port.
#include "proxy/serversuche.hpp"

#include "grundlagen/dezimal.hpp"

#include <algorithm>
#include <cstdint>

namespace lagomat {

namespace {

constexpr std::int64_t standardPort = 25565;

// One priority group in weighted random order (RFC 2782).
void ordneGruppe(std::vector<plattform::SrvEintrag> gruppe, std::mt19937_64& zufall,
                 std::vector<plattform::SrvEintrag>& ergebnis) {
  // Each round draws one record and removes it, so the remaining weights are summed afresh and
  // every record of the group ends up in `ergebnis` exactly once.
  while (!gruppe.empty()) {
    // Records of weight 0 must come first: the running sum is still 0 there, so they can be drawn
    // only by a throw of 0. Behind a weighted record they could never be drawn before it.
    std::stable_partition(gruppe.begin(), gruppe.end(),
                          [](const plattform::SrvEintrag& e) { return e.gewicht == 0; });
    std::uint64_t summe = 0;
    for (const auto& e : gruppe) summe += e.gewicht;
    // Both ends are included. With weights 0, 10 and 30 the sum is 40: a throw of 0 takes the
    // first, 1 to 10 the second, 11 to 40 the third. As the throw never exceeds the sum, the loop
    // below always stops at a record and `gewaehlt` is valid to dereference.
    std::uint64_t wurf = std::uniform_int_distribution<std::uint64_t>(0, summe)(zufall);
    std::uint64_t laufend = 0;
    auto gewaehlt = gruppe.begin();
    for (; gewaehlt != gruppe.end(); ++gewaehlt) {
      laufend += gewaehlt->gewicht;
      if (laufend >= wurf) break;
    }
    ergebnis.push_back(std::move(*gewaehlt));
    gruppe.erase(gewaehlt);
  }
}

// The first SRV record of _minecraft._tcp.<adresse>, target without its final ".".
std::optional<ServerAdresse> ausSrv(std::string_view adresse,
                                    const std::optional<plattform::Namensserver>& namensserver) {
  auto eintraege = plattform::SuchSrv("_minecraft._tcp." + std::string(adresse), namensserver);
  if (eintraege.empty()) return std::nullopt;
  std::mt19937_64 zufall{std::random_device{}()};
  // `front()` needs the check for an empty answer above; the ordering drops no record.
  auto erster = OrdneSrv(std::move(eintraege), zufall).front();
  if (!erster.ziel.empty() && erster.ziel.back() == '.') erster.ziel.pop_back();
  return ServerAdresse{std::move(erster.ziel), erster.port};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> TrenneHostPort(std::string_view text) {
  const auto doppelpunkt = text.rfind(':');
  if (doppelpunkt == std::string_view::npos) return std::nullopt;
  std::string_view host;
  std::size_t hostAnfang = 0, hostEnde = 0;  // where no bracket may appear any more
  // The colon found above guarantees that the text is not empty, which `front()` requires.
  if (text.front() == '[') {
    const auto klammerZu = text.find(']');
    // "]" must be followed directly by the last colon.
    if (klammerZu == std::string_view::npos || klammerZu + 1 != doppelpunkt) return std::nullopt;
    // For "[::1]:25565" the bracket closes at 4 and the last colon is at 5, so the host is "::1".
    host = text.substr(1, klammerZu - 1);
    hostAnfang = 1;
    hostEnde = klammerZu + 1;
  } else {
    host = text.substr(0, doppelpunkt);
    // A second colon without brackets, as in "::1", is ambiguous and gives no split.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (text.find('[', hostAnfang) != std::string_view::npos) return std::nullopt;
  if (text.find(']', hostEnde) != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(host), std::string(text.substr(doppelpunkt + 1))};
}

std::vector<plattform::SrvEintrag> OrdneSrv(std::vector<plattform::SrvEintrag> eintraege,
                                            std::mt19937_64& zufall) {
  // Sorting makes equal priorities adjacent, which the grouping below relies on; lower values come
  // first.
  std::stable_sort(eintraege.begin(), eintraege.end(), [](const auto& a, const auto& b) {
    return a.prioritaet < b.prioritaet;
  });
  std::vector<plattform::SrvEintrag> ergebnis;
  ergebnis.reserve(eintraege.size());
  auto anfang = eintraege.begin();
  while (anfang != eintraege.end()) {
    auto ende = std::find_if(anfang, eintraege.end(), [&](const auto& e) {
      return e.prioritaet != anfang->prioritaet;
    });
    ordneGruppe({std::make_move_iterator(anfang), std::make_move_iterator(ende)}, zufall, ergebnis);
    anfang = ende;
  }
  return ergebnis;
}

ServerAdresse FindeServer(std::string_view adresse,
                          const std::optional<plattform::Namensserver>& namensserver) {
  if (auto teile = TrenneHostPort(adresse)) {
    // An explicit port skips the SRV lookup. If the part after the colon does not parse, the whole
    // text, colon included, goes on to the steps below.
    if (auto port = LeseDezimal(teile->second)) return ServerAdresse{std::move(teile->first), *port};
  }
  // An empty text names no SRV record ("_minecraft._tcp." is the bare service).
  if (adresse.empty()) return ServerAdresse{{}, standardPort};
  if (auto ausDns = ausSrv(adresse, namensserver)) return *ausDns;
  return ServerAdresse{std::string(adresse), standardPort};
}

}  // namespace lagomat
