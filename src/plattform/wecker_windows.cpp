// Windows side of the delay timer: a high-resolution waitable timer.
#include <windows.h>
#include <timeapi.h>

#include <cstdint>
#include <limits>
#include <mutex>

#include "plattform/drosselung.hpp"
#include "plattform/wecker.hpp"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace lagomat::plattform {

namespace {

static_assert(DrosselAusfuehrung == PROCESS_POWER_THROTTLING_EXECUTION_SPEED);
static_assert(DrosselZeitaufloesung == PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION);

// One opt-out: the flag named in the control mask with its state bit clear
// says that this kind of throttling must not apply.
bool schalteAb(std::uint32_t flag) {
  PROCESS_POWER_THROTTLING_STATE zustand{};
  zustand.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  zustand.ControlMask = flag;
  zustand.StateMask = 0;
  return SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &zustand, sizeof zustand) != 0;
}

Drosselung& drosselung() {
  static Drosselung ergebnis;
  return ergebnis;
}

void behalteZeitaufloesung() { drosselung() = SchalteDrosselungAb(schalteAb); }

HANDLE erzeuge(DWORD art) {
  return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET | art,
                                TIMER_ALL_ACCESS);
}

}  // namespace

void* neuerWecker(WeckerArt& art, bool hochaufloesendVersuchen) {
  static std::once_flag einmal;
  std::call_once(einmal, behalteZeitaufloesung);
  HANDLE h = hochaufloesendVersuchen ? erzeuge(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) : nullptr;
  if (h) {
    art = WeckerArt::hochaufloesend;
    return h;
  }
  // Older systems refuse the flag: a plain timer keeps to 1 ms only while the
  // system tick is raised, which lasts as long as the timer.
  art = WeckerArt::grob;
  h = erzeuge(0);
  if (h) timeBeginPeriod(1);
  return h;
}

void gibTaktFrei() { timeEndPeriod(1); }

Drosselung DrosselungAbgeschaltet() { return drosselung(); }

bool stelleWecker(void* wecker, std::chrono::steady_clock::time_point faellig) {
  using namespace std::chrono;
  std::int64_t rest = 0;
  const auto jetzt = steady_clock::now().time_since_epoch();
  if (__builtin_sub_overflow(duration_cast<nanoseconds>(faellig.time_since_epoch()).count(),
                             duration_cast<nanoseconds>(jetzt).count(), &rest))
    rest = faellig.time_since_epoch() < jetzt ? 0 : std::numeric_limits<std::int64_t>::max();
  // A negative due time is relative, in 100 ns units, rounded up so as not to
  // end early; at least one unit, as 0 would be an absolute time.
  LARGE_INTEGER frist;
  frist.QuadPart = rest <= 0 ? -1 : -(rest / 100 + (rest % 100 != 0));
  return SetWaitableTimerEx(static_cast<HANDLE>(wecker), &frist, 0, nullptr, nullptr, nullptr, 0) != 0;
}

}  // namespace lagomat::plattform
