// Resolving the user's server text into the host and port that the relay dials.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "plattform/plattform.hpp"

namespace lagomat {

struct ServerAdresse {
  std::string host;
  std::int64_t port = 0;
};

// Splits "host:port" by the usual rules: "[v6]:port" loses its brackets, a text
// without a colon or with more than one colon outside brackets does not split.
// Gives host and port text, or nothing when the text does not split.
std::optional<std::pair<std::string, std::string>> TrenneHostPort(std::string_view text);

// Orders SRV records as RFC 2782 asks: ascending priority, and within one
// priority a weighted random order (records of weight 0 first in the running sum).
std::vector<plattform::SrvEintrag> OrdneSrv(std::vector<plattform::SrvEintrag> eintraege,
                                            std::mt19937_64& zufall);

// The relay's target for a server text (already trimmed): host:port when the text
// splits with a decimal port; else the first SRV record of _minecraft._tcp.<text>;
// else the text itself and 25565. Never fails.
ServerAdresse FindeServer(std::string_view adresse,
                          const std::optional<plattform::Namensserver>& namensserver = std::nullopt);

}  // namespace lagomat
