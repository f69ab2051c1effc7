/*
 * Serves the control API over HTTP on the loopback address. LauscheSteuerung opens the listener,
 * and Bediene then spawns an accept loop that starts one sitzung coroutine per connection. A
 * session reads a request, lets AntwortAuf turn it into an Anfrage, awaits the shared handler and
 * writes the answer before it reads the next request. An answer that is not kept alive or a failed
 * write ends the session.
 */
#include "steuerung/http_server.hpp"

#include <cctype>
#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "grundlagen/netz.hpp"

namespace lagomat {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

bool beginntMit(std::string_view s, std::string_view anfang) {
  if (s.size() < anfang.size()) return false;
  for (std::size_t i = 0; i < anfang.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != anfang[i]) return false;
  }
  return true;
}

}  // namespace

// The request's host and path: an absolute target ("http://host/path") names
// the host itself; otherwise the Host header does.
Anfrage Zerlege(const HttpAnfrage& r) {
  Anfrage a;
  std::string_view ziel = r.target();
  a.host = std::string(r[http::field::host]);
  for (std::string_view schema : {"http://", "https://"}) {
    if (!beginntMit(ziel, schema)) continue;
    ziel.remove_prefix(schema.size());
    auto schraeg = ziel.find_first_of("/?");
    a.host = std::string(ziel.substr(0, schraeg));
    ziel = schraeg == std::string_view::npos ? std::string_view("/") : ziel.substr(schraeg);
  }
  a.pfad = std::string(ziel.substr(0, ziel.find('?')));
  if (a.pfad.empty() || a.pfad[0] != '/') a.pfad = "/" + a.pfad;
  a.origin = std::string(r[http::field::origin]);
  if (auto herkunft = r.find("Sec-Fetch-Site"); herkunft != r.end()) {
    a.secFetchSite = std::string(herkunft->value());
  }
  a.body = r.body();
  return a;
}

namespace {

HttpAntwort baue(const HttpAnfrage& r, Antwort a) {
  HttpAntwort res{static_cast<http::status>(a.status), r.version()};
  for (auto& [name, wert] : a.kopf) res.set(name, wert);
  res.body() = std::move(a.body);
  res.keep_alive(r.keep_alive());
  // A 204 answer must not carry the Content-Length that this call would set; the others need it so
  // that the peer finds the body's end on a kept connection.
  if (a.status != 204) res.prepare_payload();
  return res;
}

// Uses HTTP/1.1 outright, as a failed read may have left no usable version. "Connection: close"
// makes keep_alive() false, which ends the loop in sitzung.
HttpAntwort fehlerhaft() {
  HttpAntwort res{http::status::bad_request, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = "400 Bad Request";
  res.prepare_payload();
  return res;
}

asio::awaitable<error_code> schreibe(beast::tcp_stream& strom, HttpAntwort& res, bool nurKopf,
                                     std::chrono::milliseconds ruhezeit) {
  // Restarts the clock, so the write gets the full `ruhezeit` and not what reading and answering
  // left over.
  strom.expires_after(ruhezeit);
  // A HEAD answer keeps the Content-Length of the body it leaves out.
  if (nurKopf) {
    http::response_serializer<http::string_body> s(res);
    auto [ec, n] = co_await http::async_write_header(strom, s, AlsTupel);
    co_return ec;
  }
  auto [ec, n] = co_await http::async_write(strom, res, AlsTupel);
  co_return ec;
}

// One control connection: requests in turn until the peer closes, a request is
// malformed or the connection idles for `ruhezeit`.
asio::awaitable<void> sitzung(beast::tcp_stream strom, std::shared_ptr<const Bearbeiter> bearbeiter,
                              std::chrono::milliseconds ruhezeit) {
  // Lives across the rounds: a read may already take in bytes of the next request, which would be
  // lost with a buffer per request.
  beast::flat_buffer puffer;
  for (;;) {
    strom.expires_after(ruhezeit);
    HttpAnfrage r;
    auto [ec, n] = co_await http::async_read(strom, puffer, r, AlsTupel);
    // After a clean close or a timeout there is nobody to answer; other read errors go on to
    // AntwortAuf and get its 400.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout) break;
    auto res = co_await AntwortAuf(r, ec, *bearbeiter);
    if (co_await schreibe(strom, res, !ec && r.method() == http::verb::head, ruhezeit)) break;
    if (!res.keep_alive()) break;
  }
  error_code egal;
  strom.socket().shutdown(tcp::socket::shutdown_send, egal);
}

asio::awaitable<void> nimmAn(tcp::acceptor ln, Bearbeiter bearbeiter, std::chrono::milliseconds ruhezeit) {
  // Shared by the sessions, which run detached and may outlive this loop.
  auto b = std::make_shared<const Bearbeiter>(std::move(bearbeiter));
  // Each connection on a strand of its own: the stream's timer and its reads
  // and writes then never run at the same time on the serving threads.
  std::function<asio::any_io_executor()> wo = [ex = ln.get_executor()]() -> asio::any_io_executor {
    return asio::make_strand(ex);
  };
  std::function<void(tcp::socket)> neu = [b, ruhezeit](tcp::socket s) {
    // Fetched before the socket is moved from in the next statement.
    auto ex = s.get_executor();
    asio::co_spawn(ex, sitzung(beast::tcp_stream(std::move(s)), b, ruhezeit), asio::detached);
  };
  // The accept loop is made first and then awaited, so that no temporary
  // spans the wait: g++ 12 destroys such temporaries twice when a context
  // is destroyed with the loop still waiting.
  auto annehmen = NimmAlleAn(ln, std::move(wo), std::move(neu));
  co_await std::move(annehmen);
}

}  // namespace

std::variant<tcp::acceptor, std::string> LauscheSteuerung(asio::io_context& kontext,
                                                          std::int64_t port) {
  const std::string adresse = "listen tcp 127.0.0.1:" + std::to_string(port) + ": ";
  // Checked before the cast to 16 bits, which would turn 65536 into 0 and so listen on any free
  // port.
  if (port < 0 || port > 65535) return adresse + "ungueltiger Port";
  auto ln = Lausche(kontext.get_executor(),
                   tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)),
                   true);
  if (auto* ec = std::get_if<error_code>(&ln)) return adresse + ec->message();
  return std::move(std::get<tcp::acceptor>(ln));
}

asio::awaitable<HttpAntwort> AntwortAuf(const HttpAnfrage& r, error_code lesefehler,
                                        const Bearbeiter& bearbeiter) {
  // Zerlege looks up just one Host value, so a second one must be refused before it runs.
  if (lesefehler || r.count(http::field::host) > 1) co_return fehlerhaft();
  co_return baue(r, co_await bearbeiter(Zerlege(r)));
}

void Bediene(asio::io_context& kontext, tcp::acceptor ln, Bearbeiter bearbeiter,
             std::chrono::milliseconds ruhezeit) {
  asio::co_spawn(kontext, nimmAn(std::move(ln), std::move(bearbeiter), ruhezeit), asio::detached);
}

}  // namespace lagomat
