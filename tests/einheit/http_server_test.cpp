// The control server's connections: one that idles, or stalls inside a
// request, is closed once its idle time has passed; a whole request is
// answered first.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "hilfen/netz.hpp"
#include "steuerung/http_server.hpp"

namespace lagomat {
namespace {

using namespace std::chrono_literals;
using testhilfe::Uhr;

struct Ruhefall {
  std::string name, senden;
  bool beantwortet;
};

void PrintTo(const Ruhefall& f, std::ostream* aus) { *aus << f.name; }

class Ruhezeit : public ::testing::TestWithParam<Ruhefall> {};

TEST_P(Ruhezeit, SchliesstDieVerbindungNachIhrerZeit) {
  constexpr auto ruhe = 300ms;
  testhilfe::Faden steuer;
  auto ln = std::get<boost::asio::ip::tcp::acceptor>(LauscheSteuerung(steuer.kontext, 0));
  const auto port = ln.local_endpoint().port();
  Bediene(steuer.kontext, std::move(ln),
          [](Anfrage) -> boost::asio::awaitable<Antwort> { co_return Antwort{200, {}, "ja"}; }, ruhe);

  boost::asio::io_context k;
  // Before the connect: the server may accept, and start its idle time,
  // before the client's connect returns.
  const auto t = Uhr::now();
  auto s = testhilfe::verbinde(k, port);
  if (!GetParam().senden.empty()) testhilfe::sende(s, GetParam().senden);
  auto ende = testhilfe::liesBisEnde(s, 30s);
  const auto dauer = Uhr::now() - t;
  EXPECT_TRUE(ende.geschlossen);
  EXPECT_GE(dauer, ruhe);
  EXPECT_LT(dauer, 20s);
  const std::string text(ende.daten.begin(), ende.daten.end());
  EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0) == 0, GetParam().beantwortet) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Steuerserver, Ruhezeit,
    ::testing::Values(Ruhefall{"Ruhend", "", false},
                      Ruhefall{"MittenImKopf", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
                      Ruhefall{"MittenImKoerper",
                               "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n{\"Pi", false},
                      Ruhefall{"NachEinerAntwort", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lagomat
