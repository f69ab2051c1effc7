/*
 * Opens TCP listeners and accepts connections on them. Lausche carries one error code through its
 * steps, so the first failure skips the rest and is what the caller gets. NimmAlleAn borrows its
 * acceptor by reference, so the acceptor must outlive the coroutine.
 */
#include "grundlagen/netz.hpp"

#include <chrono>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plattform/plattform.hpp"

namespace lagomat {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::variant<tcp::acceptor, error_code> Lausche(const asio::any_io_executor& ex,
                                                const tcp::endpoint& e, bool exklusiv) {
  tcp::acceptor a(ex);
  error_code ec;
  a.open(e.protocol(), ec);
  if (e.protocol() == tcp::v6() && !ec) a.set_option(asio::ip::v6_only(true), ec);
  // Socket options come before bind, since that is when the system applies them to the port.
  if (plattform::AdresseWiederverwenden && !ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (exklusiv && !ec && !plattform::ExklusiverPort(static_cast<std::uintptr_t>(a.native_handle())))
    ec = asio::error::access_denied;
  if (!ec) a.bind(e, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  return a;
}

asio::awaitable<void> NimmAlleAn(tcp::acceptor& ln, std::function<asio::any_io_executor()> wo,
                                 std::function<void(tcp::socket)> neu) {
  using namespace std::chrono_literals;
  for (;;) {
    auto [ec, s] = co_await ln.async_accept(wo(), AlsTupel);
    // The is_open check also catches a listener closed during the pause; a connection accepted
    // just before closing is dropped with s.
    if (ec == asio::error::operation_aborted || !ln.is_open()) co_return;
    if (ec) {
      asio::steady_timer pause(ln.get_executor(), 50ms);
      co_await pause.async_wait(AlsTupel);
      continue;
    }
    neu(std::move(s));
  }
}

}  // namespace lagomat
