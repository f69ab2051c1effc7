// Opting out of Windows' power throttling, kept apart from the system call so
// that the sequence can be tested anywhere.
//
// A process without a window of its own may be taken for background work:
// Windows then runs it at low quality of service (efficiency cores, slowest
// clock, EXECUTION_SPEED) and, on Windows 11, ignores its timer resolution
// (IGNORE_TIMER_RESOLUTION), which only the plain fallback timer relies on.
// Windows 10 knows the first flag only and refuses a call that names both
// with ERROR_INVALID_PARAMETER, so each flag gets a call of its own.
#pragma once

#include <cstdint>
#include <functional>

namespace lagomat::plattform {

// The flags, as Windows numbers them (PROCESS_POWER_THROTTLING_*).
inline constexpr std::uint32_t DrosselAusfuehrung = 0x1;
inline constexpr std::uint32_t DrosselZeitaufloesung = 0x4;

// Which opt-outs Windows accepted.
struct Drosselung {
  bool ausfuehrung = false;
  bool zeitaufloesung = false;
  bool operator==(const Drosselung&) const = default;
};

// Opts out of both kinds, execution speed first, one call per flag through
// `setze` (true when Windows accepted it); a refusal of one leaves the other.
inline Drosselung SchalteDrosselungAb(const std::function<bool(std::uint32_t flag)>& setze) {
  Drosselung ergebnis;
  ergebnis.ausfuehrung = setze(DrosselAusfuehrung);
  ergebnis.zeitaufloesung = setze(DrosselZeitaufloesung);
  return ergebnis;
}

}  // namespace lagomat::plattform
