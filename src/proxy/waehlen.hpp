// Dialling the server: finding the addresses that a dial tries, and racing
// connection attempts to them. A numeric host needs no lookup; a name is
// looked up on a thread of its own, because the system's lookup cannot be
// cancelled and may take far longer than the dial may.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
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

// How connections reach the server: the lookup for names, and the time limit
// that covers lookup and connect together.
struct Waehlen {
  Namenssuche suche = sucheImSystem;
  std::chrono::milliseconds frist = std::chrono::seconds(10);
};

// Runs name lookups for many waiting connections: one lookup at a time per
// host and port, on a thread of its own that every connection asking for that
// name meanwhile waits for. Its answer goes to those waiting then and is not
// kept: the next connection after it looks the name up afresh.
//
// A waiter that gives up (its dial limit, Stopp) leaves at once; the lookup
// runs on and its answer reaches only those still waiting. Neither a waiter
// that has left nor an io_context that has been destroyed is touched by a late
// answer. The lookup threads hold nothing of the waiters' contexts.
class Namensdienst {
 public:
  explicit Namensdienst(Namenssuche suche = sucheImSystem);

  // The addresses for `host` and `port`: a numeric host at once, a name by its
  // lookup. Awaited on an io_context's own executor (as the relay's are). The
  // host is kept by value: the caller's text may be gone while this waits.
  boost::asio::awaitable<Treffer> Finde(std::string host, std::uint16_t port) const;

  struct Stand;

 private:
  std::shared_ptr<Stand> stand_;
};

// The order in which a dial tries the addresses of a name (RFC 8305): the two
// families interleaved, beginning with the family of the first address, which
// the system's lookup put first as the one it prefers.
std::vector<boost::asio::ip::tcp::endpoint> OrdneFuerWettlauf(
    const std::vector<boost::asio::ip::tcp::endpoint>& ziele);

// Pause before the next attempt of a dial while the earlier ones still wait.
inline constexpr std::chrono::milliseconds Versuchsabstand{250};

// Connects `s` to one of `ziele`, tried in this order: each attempt starts
// `abstand` after the one before it, or at once when that one fails, and the
// earlier ones go on meanwhile. The first to connect becomes `s`; the others
// are closed. Gives no error then, else the error of the attempt that failed
// last. Cancelling it closes every attempt under way. `gebraucht`, if given,
// receives how long the winning attempt took from its start to connect (about
// one round trip).
boost::asio::awaitable<boost::system::error_code> VerbindeImWettlauf(
    boost::asio::ip::tcp::socket& s, const std::vector<boost::asio::ip::tcp::endpoint>& ziele,
    std::chrono::milliseconds abstand = Versuchsabstand,
    std::chrono::steady_clock::duration* gebraucht = nullptr);

}  // namespace lagomat
