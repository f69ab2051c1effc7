// Finding the addresses that a dial tries. A numeric host needs no lookup; a
// name is looked up on a thread of its own, because the system's lookup cannot
// be cancelled and may take far longer than the dial may.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace lagomat {

struct Treffer {
  boost::system::error_code fehler;
  std::vector<boost::asio::ip::tcp::endpoint> ziele;
};

// A blocking lookup of `host` with the port text `port`.
using Namenssuche = std::function<Treffer(const std::string& host, const std::string& port)>;

// The system's own lookup.
Treffer sucheImSystem(const std::string& host, const std::string& port);

// The addresses for `host` and `port`. A numeric host gives its address at
// once. A name runs `suche` on a detached thread whose answer comes back by a
// post to the awaiting executor; when the awaiting is cancelled, the late answer
// is dropped and nobody waits for the thread. The executor's context must
// outlive the lookups it starts.
boost::asio::awaitable<Treffer> finde(const std::string& host, std::uint16_t port,
                                      const Namenssuche& suche);

}  // namespace lagomat
