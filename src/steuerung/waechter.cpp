/*
 * Compares a request's host, fetch site and origin with the listener's address, and builds the
 * fixed 403 answer for a refusal.
 */
#include "steuerung/waechter.hpp"

#include <string>

namespace lagomat {

bool Erlaubt(const Anfrage& a, std::string_view lauschAdresse) {
  if (a.host != lauschAdresse) return false;
  // An unset value passes, while one that is set but empty is refused.
  if (a.secFetchSite && *a.secFetchSite != "same-origin" && *a.secFetchSite != "none") return false;
  return a.origin.empty() || a.origin == "http://" + std::string(lauschAdresse);
}

Antwort Verboten() {
  return {403,
          {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
          "verboten\n"};
}

}  // namespace lagomat
