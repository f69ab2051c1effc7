// Stopp awaited from a thread that is none of the relay's, as the control
// side awaits it.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "proxy/proxy.hpp"

namespace testhilfe {

// Returns once the relay's threads have closed what Stopp closes.
inline void stoppe(lagomat::Proxy& p) {
  boost::asio::io_context k;
  boost::asio::co_spawn(k, p.Stopp(), boost::asio::detached);
  k.run();
}

}  // namespace testhilfe
