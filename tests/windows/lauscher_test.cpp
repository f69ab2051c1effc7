// The control server's listener keeps its port to itself (SO_EXCLUSIVEADDRUSE),
// so no other program can bind it while the page talks to it; the relay's
// listeners do not, so that Stopp then Starten on the same port keeps working.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <variant>

#include <boost/asio/io_context.hpp>

#include "grundlagen/netz.hpp"
#include "steuerung/http_server.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The listener's SO_EXCLUSIVEADDRUSE as the system reports it.
bool exklusiv(tcp::acceptor& ln) {
  BOOL an = FALSE;
  int laenge = sizeof an;
  EXPECT_EQ(getsockopt(ln.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&an),
                       &laenge),
            0)
      << WSAGetLastError();
  return an != FALSE;
}

TEST(Lauscher, NurDieSteuerungHaeltIhrenPortExklusiv) {
  asio::io_context k;
  auto steuerung = lagomat::LauscheSteuerung(k, 0);
  ASSERT_TRUE(std::holds_alternative<tcp::acceptor>(steuerung));
  EXPECT_TRUE(exklusiv(std::get<tcp::acceptor>(steuerung)));

  auto relais = lagomat::Lausche(k.get_executor(), {asio::ip::address_v4::loopback(), 0});
  ASSERT_TRUE(std::holds_alternative<tcp::acceptor>(relais));
  auto& ln = std::get<tcp::acceptor>(relais);
  EXPECT_FALSE(exklusiv(ln));
  // Closed and opened again on the same port, as Stopp then Starten do.
  const auto port = ln.local_endpoint().port();
  ln.close();
  auto wieder = lagomat::Lausche(k.get_executor(), {asio::ip::address_v4::loopback(), port});
  EXPECT_TRUE(std::holds_alternative<tcp::acceptor>(wieder));
}

}  // namespace
