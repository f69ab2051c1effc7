// The control server's HTTP/1.1 side: listening, reading requests, writing answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "steuerung/anfrage.hpp"

namespace lagomat {

using Bearbeiter = std::function<boost::asio::awaitable<Antwort>(Anfrage)>;

// Listens on 127.0.0.1 at `port` (0: any free port). Gives the listener, or the
// text of the listen error.
std::variant<boost::asio::ip::tcp::acceptor, std::string> LauscheSteuerung(
    boost::asio::io_context& kontext, std::int64_t port);

using HttpAnfrage = boost::beast::http::request<boost::beast::http::string_body>;
using HttpAntwort = boost::beast::http::response<boost::beast::http::string_body>;

// The request as the control API sees it: its host (the Host header, or the
// host of an absolute target), its path without the query, its first Origin,
// Sec-Fetch-Site and body.
Anfrage Zerlege(const HttpAnfrage& r);

// The answer to one request as it was read: 400, which ends the connection,
// when the reader failed (`lesefehler`) or the request names two hosts; else
// what `bearbeiter` answers, kept alive as the request asks.
boost::asio::awaitable<HttpAntwort> AntwortAuf(const HttpAnfrage& r, boost::system::error_code lesefehler,
                                               const Bearbeiter& bearbeiter);

// Serves `ln` on `kontext`, each connection on a task of its own, whose
// requests `bearbeiter` answers one after another. A connection that idles
// (or stalls a read or write) for `ruhezeit` is closed.
void Bediene(boost::asio::io_context& kontext, boost::asio::ip::tcp::acceptor ln,
             Bearbeiter bearbeiter, std::chrono::milliseconds ruhezeit = std::chrono::seconds(60));

}  // namespace lagomat
