#include "proxy/waehlen.hpp"

#include <memory>
#include <thread>

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "proxy/netz.hpp"

namespace lagomat {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

Treffer sucheImSystem(const std::string& host, const std::string& port) {
  asio::io_context k;
  tcp::resolver aufloeser(k);
  Treffer t;
  for (const auto& e : aufloeser.resolve(host, port, t.fehler)) t.ziele.push_back(e.endpoint());
  return t;
}

asio::awaitable<Treffer> finde(const std::string& host, std::uint16_t port,
                               const Namenssuche& suche) {
  error_code ec;
  auto adresse = asio::ip::make_address(host, ec);
  if (!ec) co_return Treffer{{}, {tcp::endpoint(adresse, port)}};

  // Room for the one answer, so that handing it in never waits for a reader.
  using Antwort = asio::experimental::channel<void(error_code, Treffer)>;
  auto ex = co_await asio::this_coro::executor;
  auto antwort = std::make_shared<Antwort>(ex, 1);
  std::thread([antwort, ex, suche, host, port = std::to_string(port)] {
    auto t = suche(host, port);
    asio::post(ex, [antwort, t = std::move(t)]() mutable {
      antwort->try_send(error_code{}, std::move(t));
    });
  }).detach();
  auto [abbruch, t] = co_await antwort->async_receive(ein);
  if (abbruch) co_return Treffer{abbruch, {}};
  co_return t;
}

}  // namespace lagomat
