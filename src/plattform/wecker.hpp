// The timer that holds each chunk of the delayed pipe until it is due.
//
// On POSIX this is Asio's steady timer, which is exact to the scheduler. On
// Windows Asio's timers wake only at the system's timer tick (about 15.6 ms by
// default), which would overshoot every half-delay by up to a tick; there the
// timer is a high-resolution waitable timer that Asio awaits as an object.
// A timer may still wake a little early (a plain Windows timer up to a tick):
// whoever needs the due time to have passed checks the clock and waits again.
// Both have the same shape of use: expires_at, expiry, async_wait, cancel.
#pragma once

#include <chrono>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#ifdef _WIN32
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include "plattform/drosselung.hpp"
#endif

namespace lagomat::plattform {

#ifdef _WIN32

// How a Windows timer is made: high resolution (Windows 10 1803 and later), a
// plain one with the system tick raised to 1 ms where that is refused, or
// Asio's own timer where no waitable timer can be armed at all.
enum class WeckerArt { hochaufloesend, grob, asio };

// Makes an unarmed manual-reset waitable timer; `art` tells which kind it got
// (never `asio`), or null. A plain timer raises the system tick until
// `gibTaktFrei` is called for it. Also opts the process out of power
// throttling (once, one call per kind): a process without a window of its own
// would otherwise have its wake-ups run slowly and, on Windows 11, its timer
// resolution ignored.
void* neuerWecker(WeckerArt& art, bool hochaufloesendVersuchen = true);

// Ends the raised system tick of one plain timer.
void gibTaktFrei();

// Which power-throttling opt-outs Windows accepted when the first timer was
// made (see drosselung.hpp); both false before that.
struct Drosselung;
Drosselung DrosselungAbgeschaltet();

// Arms `wecker` for the monotonic time point `faellig` (at once if it is past);
// false if Windows refused.
bool stelleWecker(void* wecker, std::chrono::steady_clock::time_point faellig);

namespace detail {

// Hands a wait's completion on after removing the cancellation handler that
// the wait put into the handler's slot, so that no later signal reaches a
// timer that may be gone. Everything else associated with the handler stays.
template <typename Handler>
struct Abgemeldet {
  Handler handler;
  void operator()(boost::system::error_code ec) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.clear();
    std::move(handler)(ec);
  }
};

}  // namespace detail

class Wecker {
 public:
  using Uhr = std::chrono::steady_clock;

  explicit Wecker(const boost::asio::any_io_executor& ex, bool hochaufloesendVersuchen = true)
      : griff_(ex), ersatz_(ex) {
    if (void* h = neuerWecker(art_, hochaufloesendVersuchen)) griff_.assign(h);
    else art_ = WeckerArt::asio;
  }

  ~Wecker() {
    if (art_ == WeckerArt::grob) gibTaktFrei();
  }

  Wecker(const Wecker&) = delete;
  Wecker& operator=(const Wecker&) = delete;

  // Sets a new due time; a wait in progress ends with operation_aborted, as
  // with Asio's timers. A timer that Windows refuses to arm is replaced by
  // the next kind, so that a wait never stalls.
  void expires_at(Uhr::time_point t) {
    cancel();
    faellig_ = t;
    while (art_ != WeckerArt::asio && !stelleWecker(griff_.native_handle(), t)) wechsle();
    if (art_ == WeckerArt::asio) ersatz_.expires_at(t);
  }

  Uhr::time_point expiry() const { return faellig_; }

  // Like Asio's timers, the wait ends with operation_aborted when the
  // handler's cancellation slot is signalled (the object handle itself
  // ignores per-operation cancellation).
  template <typename Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          if (art_ == WeckerArt::asio) return ersatz_.async_wait(std::move(handler));
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) slot.assign([this](boost::asio::cancellation_type) { cancel(); });
          griff_.async_wait(detail::Abgemeldet<decltype(handler)>{std::move(handler)});
        },
        token);
  }

  void cancel() {
    boost::system::error_code egal;
    griff_.cancel(egal);
    ersatz_.cancel();
  }

  WeckerArt Art() const { return art_; }

 private:
  // Replaces a timer that could not be armed: the plain kind after the
  // high-resolution one, Asio's timer after the plain one.
  void wechsle() {
    boost::system::error_code egal;
    griff_.close(egal);
    const bool warGrob = art_ == WeckerArt::grob;
    if (warGrob) gibTaktFrei();
    void* h = warGrob ? nullptr : neuerWecker(art_, false);
    if (h) griff_.assign(h);
    else art_ = WeckerArt::asio;
  }

  WeckerArt art_ = WeckerArt::grob;
  boost::asio::windows::object_handle griff_;
  boost::asio::steady_timer ersatz_;
  Uhr::time_point faellig_{};
};

#else

using Wecker = boost::asio::steady_timer;

#endif

}  // namespace lagomat::plattform

#ifdef _WIN32
template <template <typename, typename> class Associator, typename Handler, typename Vorgabe>
struct boost::asio::associator<Associator, lagomat::plattform::detail::Abgemeldet<Handler>, Vorgabe> {
  using type = typename Associator<Handler, Vorgabe>::type;

  static type get(const lagomat::plattform::detail::Abgemeldet<Handler>& h) noexcept {
    return Associator<Handler, Vorgabe>::get(h.handler);
  }

  static auto get(const lagomat::plattform::detail::Abgemeldet<Handler>& h, const Vorgabe& v) noexcept
      -> decltype(Associator<Handler, Vorgabe>::get(h.handler, v)) {
    return Associator<Handler, Vorgabe>::get(h.handler, v);
  }
};
#endif
