// The timer that holds each chunk of the delayed pipe until it is due.
//
// On POSIX this is Asio's steady timer, which is exact to the scheduler. On
// Windows Asio's timers wake only at the system's timer tick (about 15.6 ms by
// default), which would overshoot every half-delay by up to a tick; there the
// timer is a high-resolution waitable timer that Asio awaits as an object.
// Both have the same shape of use: expires_at, expiry, async_wait, cancel.
#pragma once

#include <chrono>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#ifdef _WIN32
#include <boost/asio/windows/object_handle.hpp>
#else
#include <boost/asio/steady_timer.hpp>
#endif

namespace lagomat::plattform {

#ifdef _WIN32

// How a Windows timer is made: high resolution (Windows 10 1803 and later),
// or a plain one with the system tick raised to 1 ms where that is refused.
enum class WeckerArt { hochaufloesend, grob };

// Makes an unarmed manual-reset waitable timer; `art` tells which kind it got.
// Also opts the process out of the power throttling that would let Windows 11
// ignore the timer resolution of a process without a visible window (once).
void* neuerWecker(WeckerArt& art, bool hochaufloesendVersuchen = true);

// Arms `wecker` for the monotonic time point `faellig` (at once if it is past).
void stelleWecker(void* wecker, std::chrono::steady_clock::time_point faellig);

class Wecker {
 public:
  using Uhr = std::chrono::steady_clock;

  explicit Wecker(const boost::asio::any_io_executor& ex, bool hochaufloesendVersuchen = true)
      : griff_(ex, neuerWecker(art_, hochaufloesendVersuchen)) {}

  // Sets a new due time; a wait in progress ends with operation_aborted, as
  // with Asio's timers.
  void expires_at(Uhr::time_point t) {
    cancel();
    faellig_ = t;
    stelleWecker(griff_.native_handle(), t);
  }

  Uhr::time_point expiry() const { return faellig_; }

  template <typename Token>
  auto async_wait(Token&& token) {
    return griff_.async_wait(std::forward<Token>(token));
  }

  void cancel() {
    boost::system::error_code egal;
    griff_.cancel(egal);
  }

  WeckerArt art() const { return art_; }

 private:
  WeckerArt art_ = WeckerArt::grob;
  boost::asio::windows::object_handle griff_;
  Uhr::time_point faellig_{};
};

#else

using Wecker = boost::asio::steady_timer;

#endif

}  // namespace lagomat::plattform
