// The control server's HTTP/1.1 side: listening, reading requests, writing answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "steuerung/anfrage.hpp"

namespace lagomat {

using Bearbeiter = std::function<Antwort(const Anfrage&)>;

// Listens on 127.0.0.1 at `port` (0: any free port). Gives the listener, or the
// text of the listen error.
std::variant<boost::asio::ip::tcp::acceptor, std::string> LauscheSteuerung(
    boost::asio::io_context& kontext, std::int64_t port);

// Serves `ln` on `kontext`, each connection on a task of its own. `bearbeiter`
// may block (it takes the control lock), so `kontext` runs on several threads.
void Bediene(boost::asio::io_context& kontext, boost::asio::ip::tcp::acceptor ln,
             Bearbeiter bearbeiter);

}  // namespace lagomat
