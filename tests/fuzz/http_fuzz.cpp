// Any bytes as what a client sends to the control server, in-process and with
// no socket: Beast's request parser, then for each request the answer that
// the server gives (access guard, router and control API, /start and /ende
// included) and its bytes on the wire. A start makes a relay that listens
// nowhere and looks up no name; an exit watchdog's end is only counted.
//
// What must hold for every input: each answer is well-formed HTTP, or the
// connection ends (an incomplete request gets none); a refused request
// changes no state; afterwards a status request is answered with 200.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http.hpp>

#include "proxy/serversuche.hpp"
#include "steuerung/api.hpp"
#include "steuerung/http_server.hpp"
#include "steuerung/waechter.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

const std::string eigen = "127.0.0.1:4711";

void pruefe(bool bedingung) {
  if (!bedingung) std::abort();
}

// The relay thread that a stop reaches. It runs until the process ends, so
// its context is never destroyed: at exit it would be gone under the thread
// that still runs it.
struct Relaisfaden {
  asio::io_context k{1};
  asio::executor_work_guard<asio::io_context::executor_type> arbeit{k.get_executor()};
  Relaisfaden() { std::thread([this] { k.run(); }).detach(); }
};

// A start that opens nothing: the target as the relay would name it, without
// an SRV lookup, and the relay's own refusal of a port it cannot listen on.
lagomat::StartErgebnis starteNirgends(const asio::any_io_executor& ex, std::string_view server,
                                      std::int64_t port, std::int64_t ping) {
  if (port < 0 || port > 65535) return {nullptr, "Port " + std::to_string(port) + " ist schon belegt"};
  auto geteilt = lagomat::TrenneHostPort(server);
  auto ziel = geteilt ? geteilt->first + ":" + geteilt->second : std::string(server) + ":25565";
  return {std::make_shared<lagomat::Proxy>(std::vector{ex}, lagomat::Waehlen{}, std::move(ziel),
                                           std::vector<asio::ip::tcp::acceptor>{}, ping),
          {}};
}

// One control server's state for one input; its handlers run on `steuer`,
// which this thread runs until nothing is left to do. The contexts live as
// long as the process, so that no thread is ever on its way into a context
// that is gone.
struct Server {
  Server(asio::io_context& steuerKontext, const asio::any_io_executor& relais,
         const asio::any_io_executor& langsam)
      : steuer(steuerKontext) {
    steuerung = std::make_shared<lagomat::Steuerung>(
        steuer.get_executor(),
        lagomat::Steuerung::Anschluesse{
            {relais}, langsam, eigen, std::chrono::steady_clock::now(), [](const lagomat::Einstellungen&) {},
            [beendet = beendet](int) { ++*beendet; }, 0ms,
            [relais](std::string_view s, std::int64_t port, std::int64_t ping) {
              return starteNirgends(relais, s, port, ping);
            },
            {}, {}, 0ms},
        lagomat::StandardEinstellungen());
  }

  lagomat::HttpAntwort antworte(const lagomat::HttpAnfrage& r, boost::system::error_code ec) {
    lagomat::Bearbeiter b = [this](lagomat::Anfrage a) { return steuerung->Beantworte(std::move(a)); };
    auto res = bis(lagomat::AntwortAuf(r, ec, b));
    laufe();  // a watchdog it armed, which is due at once
    return res;
  }

  // The status document now, which must be answered with 200.
  std::string stand() {
    auto a = bis(steuerung->Beantworte({"/status", eigen, "", "", std::nullopt}));
    pruefe(a.status == 200);
    return std::move(a.body);
  }

  // Runs `a` to its answer.
  template <class T>
  T bis(asio::awaitable<T> a) {
    std::optional<T> res;
    asio::co_spawn(steuer, std::move(a), [&](std::exception_ptr e, T t) {
      pruefe(!e);
      res = std::move(t);
    });
    while (!res) steuer.run_one();
    return std::move(*res);
  }

  // Runs whatever is ready, a watchdog that is due among it, to its end.
  void laufe() {
    while (steuer.poll() > 0) {
    }
  }

  asio::io_context& steuer;
  std::shared_ptr<lagomat::Steuerung> steuerung;
  std::shared_ptr<int> beendet = std::make_shared<int>(0);  // the watchdogs' ends
};

// The answer's bytes as the server's serializer gives them to the connection,
// the header alone for HEAD.
std::string aufDemDraht(const lagomat::HttpAntwort& res, bool nurKopf) {
  http::response_serializer<http::string_body> s(res);
  s.split(nurKopf);
  std::string text;
  text.reserve(res.body().size() + 512);
  boost::system::error_code ec;
  while (!ec && !(nurKopf ? s.is_header_done() : s.is_done())) {
    s.next(ec, [&](boost::system::error_code&, const auto& teile) {
      for (auto teil : boost::beast::buffers_range_ref(teile)) {
        text.append(static_cast<const char*>(teil.data()), teil.size());
      }
      s.consume(boost::beast::buffer_bytes(teile));
    });
  }
  pruefe(!ec);
  return text;
}

// A body that a client's parser reads past: the check is on the answer's
// framing, and the page's bytes need no second copy.
struct Ueberlesen {
  struct value_type {};
  struct reader {
    template <bool istAnfrage, class Felder>
    reader(http::header<istAnfrage, Felder>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class Puffer>
    std::size_t put(const Puffer& teile, boost::system::error_code& ec) {
      ec = {};
      return boost::beast::buffer_bytes(teile);
    }
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

// The answer's bytes read back by a client's parser: it must be one complete
// answer, with the status that was given.
void pruefeWohlgeformt(const lagomat::HttpAntwort& res, bool nurKopf) {
  const auto text = aufDemDraht(res, nurKopf);
  pruefe(text.rfind("HTTP/1.", 0) == 0);
  http::response_parser<Ueberlesen> leser;
  leser.eager(true);
  leser.skip(nurKopf);
  boost::system::error_code ec;
  leser.put(asio::buffer(text), ec);
  if (ec == http::error::need_more) leser.put_eof(ec);
  pruefe(!ec && leser.is_done());
  pruefe(leser.get().result_int() == res.result_int());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  static Relaisfaden& relais = *new Relaisfaden;
  // Never out of work, so that it never stops by itself while a thread hands
  // it a result.
  static asio::io_context& steuer = *new asio::io_context(1);
  static auto arbeit = asio::make_work_guard(steuer);
  // Saves and starts block nothing here (a save does nothing, a start opens
  // nothing): they run on the control context itself, without a thread hop.
  Server server(steuer, relais.k.get_executor(), steuer.get_executor());
  std::string_view rest(reinterpret_cast<const char*>(daten), groesse);
  // The status document before a refusal, and after it; none once a request
  // has been let through since.
  std::optional<std::string> stand;
  // Requests in turn, as one connection brings them, until the connection ends.
  for (int n = 0; n < 16 && !rest.empty(); ++n) {
    http::request_parser<http::string_body> leser;
    leser.eager(true);
    boost::system::error_code ec;
    while (!ec && !leser.is_done()) {
      const auto genommen = leser.put(asio::buffer(rest.data(), rest.size()), ec);
      rest.remove_prefix(genommen);
      if (!ec && genommen == 0) ec = http::error::need_more;
    }
    if (ec == http::error::need_more) break;  // the server would wait, then close
    // The state is taken before a request only where the guard refuses it,
    // which is what makes a 403; a 403 the guard did not foresee is a fault.
    // The state after one refusal is the state before the next one, unless a
    // request in between was let through.
    const bool verweigert = !lagomat::Erlaubt(lagomat::Zerlege(leser.get()), eigen);
    if (!verweigert) stand.reset();
    else if (!stand) stand = server.stand();
    const int beendetVorher = *server.beendet;
    auto res = server.antworte(leser.get(), ec);
    pruefeWohlgeformt(res, !ec && leser.get().method() == http::verb::head);
    if (res.result_int() == 403) pruefe(verweigert);
    if (verweigert) {
      pruefe(*server.beendet == beendetVorher);
      pruefe(server.stand() == *stand);
    }
    if (!res.keep_alive()) break;
  }
  // A status request after the last one is answered: the one after a refusal
  // that ended the input serves.
  if (!stand) server.stand();
  return 0;
}
