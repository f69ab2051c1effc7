// Windows side of the delay timer: the timer thread sleeps on a
// high-resolution waitable timer and an event.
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

// Arms `wecker` for the monotonic time point `faellig` (at once if it is past);
// false if Windows refused.
bool stelleWecker(HANDLE wecker, std::chrono::steady_clock::time_point faellig) {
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
  return SetWaitableTimerEx(wecker, &frist, 0, nullptr, nullptr, nullptr, 0) != 0;
}

// Whole milliseconds until `bis`, rounded up, for a wait's own time-out.
DWORD msBis(std::chrono::steady_clock::time_point bis) {
  using namespace std::chrono;
  const auto rest = bis - steady_clock::now();
  if (rest <= nanoseconds::zero()) return 0;
  const auto ms = ceil<milliseconds>(rest).count();
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// The timer thread's sleep: an auto-reset event that wakes it, and a waitable
// timer for the due time. A plain timer keeps to 1 ms only while the system
// tick is raised, which it is while the thread waits for a due time. A timer
// that Windows refuses to arm is given up for the wait's own time-out, in
// whole milliseconds with the tick raised, so that a wait never stalls.
class FensterSchlaf final : public Schlaf {
 public:
  FensterSchlaf(HANDLE ereignis, HANDLE wecker, WeckerArt art) : ereignis_(ereignis), wecker_(wecker), art_(art) {
    // Raised from the start (until the first idle sleep), so that WINMM, which
    // is loaded on its first call, is loaded now and not during a chunk's wait.
    if (art_ == WeckerArt::grob) takt(true);
  }
  ~FensterSchlaf() override {
    takt(false);
    if (wecker_) CloseHandle(wecker_);
    CloseHandle(ereignis_);
  }

  void Schlafe(Uhr::time_point bis) override {
    const bool zeit = bis != Uhr::time_point::max();
    if (zeit && wecker_ && !stelleWecker(wecker_, bis)) {
      CloseHandle(wecker_);
      wecker_ = nullptr;
    }
    takt(zeit && (art_ == WeckerArt::grob || !wecker_));
    const HANDLE griffe[] = {ereignis_, wecker_};
    const DWORD anzahl = zeit && wecker_ ? 2 : 1;
    WaitForMultipleObjects(anzahl, griffe, FALSE, zeit && !wecker_ ? msBis(bis) : INFINITE);
  }

  void Wecke() override { SetEvent(ereignis_); }
  WeckerArt Art() const override { return art_; }

 private:
  void takt(bool hoch) {
    if (hoch == taktErhoeht_) return;
    taktErhoeht_ = hoch;
    if (hoch) timeBeginPeriod(1);
    else timeEndPeriod(1);
  }

  HANDLE ereignis_;
  HANDLE wecker_;
  WeckerArt art_;
  bool taktErhoeht_ = false;
};

}  // namespace

std::unique_ptr<Schlaf> NeuerSchlaf(bool hochaufloesendVersuchen) {
  static std::once_flag einmal;
  std::call_once(einmal, behalteZeitaufloesung);
  HANDLE ereignis = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!ereignis) return nullptr;
  // Older systems refuse the high-resolution flag: then a plain timer.
  WeckerArt art = WeckerArt::hochaufloesend;
  HANDLE wecker = hochaufloesendVersuchen ? erzeuge(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) : nullptr;
  if (!wecker) {
    art = WeckerArt::grob;
    wecker = erzeuge(0);
  }
  return std::make_unique<FensterSchlaf>(ereignis, wecker, art);
}

Drosselung DrosselungAbgeschaltet() { return drosselung(); }

}  // namespace lagomat::plattform
