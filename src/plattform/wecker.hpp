// The timer that holds each chunk of the delayed pipe until it is due.
//
// On POSIX this is Asio's steady timer, which is exact to the scheduler. On
// Windows Asio's timers wake only at the system's timer tick (about 15.6 ms by
// default), which would overshoot every half-delay by up to a tick; there each
// relay thread has a timer thread of its own on a high-resolution timer (see
// weckdienst.hpp). A timer may still wake a little early (a plain Windows
// timer up to a tick): whoever needs the due time to have passed checks the
// clock and waits again. Both have the same shape of use: expires_at, expiry,
// async_wait, cancel.
#pragma once

#include <boost/asio/steady_timer.hpp>
#ifdef _WIN32
#include "plattform/drosselung.hpp"
#include "plattform/weckdienst.hpp"
#endif

namespace lagomat::plattform {

#ifdef _WIN32

using Wecker = DienstWecker;

// Which power-throttling opt-outs Windows accepted when the first timer thread
// was made (see drosselung.hpp); both false before that.
Drosselung DrosselungAbgeschaltet();

#else

using Wecker = boost::asio::steady_timer;

#endif

}  // namespace lagomat::plattform
