// Socket pieces that the relay and the control server share: the completion
// token, opening a listener, an accept loop that survives accept errors, and
// closing without a word.
#pragma once

#include <functional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lagomat {

// Awaited operations give their error as the first element of a tuple instead
// of throwing it.
inline constexpr auto AlsTupel = boost::asio::as_tuple(boost::asio::use_awaitable);

// Opens a listener on `e` (an IPv6 one for IPv6 only); gives it or the error.
// An `exklusiv` one keeps its port to itself on Windows (the control server's;
// the relay's must not, so that Stopp then Starten on one port works).
std::variant<boost::asio::ip::tcp::acceptor, boost::system::error_code> Lausche(
    const boost::asio::any_io_executor& ex, const boost::asio::ip::tcp::endpoint& e,
    bool exklusiv = false);

// Accepts on `ln` and hands every connection, made on the executor that `wo`
// gives for it, to `neu` until the listener is closed. Any other accept error (say, out of descriptors for a moment) is
// followed by a short pause, then accepting goes on.
boost::asio::awaitable<void> NimmAlleAn(boost::asio::ip::tcp::acceptor& ln,
                                        std::function<boost::asio::any_io_executor()> wo,
                                        std::function<void(boost::asio::ip::tcp::socket)> neu);

// Closes a socket or listener; closing errors are of no use to anyone.
template <class Sock>
void schliesse(Sock& s) {
  boost::system::error_code egal;
  s.close(egal);
}

}  // namespace lagomat
