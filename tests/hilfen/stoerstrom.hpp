// An in-memory stream that stands in for the relay's TCP socket and fails on
// cue, in the spirit of Beast's test stream and its fail_count: the n-th
// connect, read or write of an end (counted from 0) is refused or reset, and
// every read or write after it fails too, as on a reset connection.
//
// Ends come in pairs: the relay's end and the test's. What one end writes
// arrives at the other as one piece per write, so each read takes at most one
// piece and the test decides how the bytes are chunked. Closing an end ends a
// wait on it (operation_aborted) and gives the other end the end of stream.
// A dial connects to a new test end that the test finds in `Pruefnetz`.
//
// Everything runs on one io_context and is touched only by the thread that
// runs it. `Pruefnetz::wartende` counts the waits and dials under way, so a
// test can tell that none is left behind.
#pragma once

#include <cassert>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include "grundlagen/netz.hpp"
#include "plattform/rundlauf.hpp"

namespace testhilfe {

namespace stoer {
using boost::system::error_code;

// A waiting operation's handler, whatever its type (move-only, called once).
class Warter {
 public:
  Warter() = default;
  template <typename Handler>
  explicit Warter(Handler h) : h_(std::make_unique<Halter<Handler>>(std::move(h))) {}
  explicit operator bool() const { return h_ != nullptr; }
  void operator()(error_code ec) { std::exchange(h_, nullptr)->rufe(ec); }

 private:
  struct Basis {
    virtual ~Basis() = default;
    virtual void rufe(error_code ec) = 0;
  };
  template <typename Handler>
  struct Halter : Basis {
    explicit Halter(Handler x) : h(std::move(x)) {}
    void rufe(error_code ec) override { std::move(h)(ec); }
    Handler h;
  };
  std::unique_ptr<Basis> h_;
};
}  // namespace stoer

// The operations that can be made to fail.
enum class Art { verbinde, lies, schreibe };

// The n-th operation of this kind (from 0) fails: a dial is refused, a read or
// write finds the connection reset.
struct Ausfall {
  Art art;
  int n;
};

class Stoerstrom;

// The test network of one io_context: how dials go, and the test ends that
// they connected to, in order.
class Pruefnetz : public boost::asio::execution_context::service {
 public:
  using key_type = Pruefnetz;
  static inline boost::asio::execution_context::id id;
  explicit Pruefnetz(boost::asio::execution_context& k) : service(k) {}

  std::optional<Ausfall> fuerGewaehlte;  // given to every end that dials
  bool haengt = false;                   // dials wait until closed or cancelled
  std::vector<std::vector<std::uint8_t>> begruessung;  // what each dialled test end sends at once
  std::deque<Stoerstrom> angenommen;     // the test's ends of the dialled connections
  int wartende = 0;                      // waits and dials under way

 private:
  void shutdown() override;
};

// One end's state; the other end and the test may look at it after the end's
// stream is gone.
struct Ende {
  boost::asio::any_io_executor ex;
  Pruefnetz* netz;
  std::weak_ptr<Ende> gegen;         // the other end, once connected
  std::deque<std::vector<std::uint8_t>> eingang;  // written by the other end, one piece per write
  std::size_t vorn = 0;              // bytes of eingang.front() already read
  bool zu = false;                   // this end is closed
  bool gegenZu = false;              // the other end is closed: end of stream after eingang
  bool zurueckgesetzt = false;       // a planned failure has happened
  bool ohneVerzoegerung = false;     // TCP no-delay was set
  int verbindungen = 0, lesungen = 0, schreibungen = 0;  // operations tried, by kind
  std::optional<Ausfall> ausfall;
  stoer::Warter warter;              // the one wait or dial under way
  boost::asio::cancellation_slot slot;

  // Whether the next operation of `art` is the planned failure (or follows it).
  bool scheitert(Art art) {
    int& zaehler = art == Art::verbinde ? verbindungen : art == Art::lies ? lesungen : schreibungen;
    if (ausfall && ausfall->art == art && ausfall->n == zaehler) zurueckgesetzt = true;
    ++zaehler;
    return zurueckgesetzt;
  }
  bool lesbar() const {
    return !eingang.empty() || gegenZu || zurueckgesetzt ||
           (ausfall && ausfall->art == Art::lies && ausfall->n == lesungen);
  }

  // Completes `h` with `ec` later, never inside the call. Everything runs on
  // the one io_context, so its executor is the handler's too.
  void fertig(stoer::Warter h, stoer::error_code ec) {
    boost::asio::post(ex, [h = std::move(h), ec]() mutable { h(ec); });
  }
  void parke(std::shared_ptr<Ende> selbst, boost::asio::cancellation_slot s, stoer::Warter h) {
    assert(!warter && "one wait at a time");
    slot = s;
    if (slot.is_connected()) {
      slot.assign([w = std::weak_ptr<Ende>(selbst)](boost::asio::cancellation_type) {
        if (auto e = w.lock()) e->wecke(boost::asio::error::operation_aborted, false);
      });
    }
    warter = std::move(h);
    ++netz->wartende;
  }
  // Ends the wait under way, if any. From a cancellation handler the slot must
  // not be cleared (that would destroy the running handler).
  void wecke(stoer::error_code ec, bool slotLoesen = true) {
    if (!warter) return;
    if (slotLoesen && slot.is_connected()) slot.clear();
    slot = {};
    --netz->wartende;
    fertig(std::move(warter), ec);
  }
};

class Stoerstrom {
 public:
  using executor_type = boost::asio::any_io_executor;

  // An end that is not connected yet, as the relay makes it for the server.
  explicit Stoerstrom(executor_type ex) : mein_(neuesEnde(ex)) {}

  // A connected pair: the relay's end first, then the test's.
  static std::pair<Stoerstrom, Stoerstrom> Paar(executor_type ex) {
    Stoerstrom a(ex), b(ex);
    verknuepfe(a, b);
    return {std::move(a), std::move(b)};
  }

  Stoerstrom(Stoerstrom&&) = default;
  Stoerstrom& operator=(Stoerstrom&&) = delete;
  ~Stoerstrom() {
    stoer::error_code egal;
    if (mein_) close(egal);  // as a socket does
  }

  executor_type get_executor() const { return mein_->ex; }
  bool is_open() const { return !mein_->zu; }
  void set_option(boost::asio::ip::tcp::no_delay o, stoer::error_code& ec) {
    mein_->ohneVerzoegerung = o.value();
    ec = {};
  }
  void non_blocking(bool, stoer::error_code& ec) { ec = {}; }  // reads never block anyway

  void close(stoer::error_code& ec) {
    ec = {};
    if (mein_->zu) return;
    mein_->zu = true;
    mein_->wecke(boost::asio::error::operation_aborted);
    if (gegen_) {
      gegen_->gegenZu = true;
      gegen_->wecke({});
    }
  }

  // Gives at most one written piece, or would_block while there is none.
  template <typename Puffer>
  std::size_t read_some(const Puffer& puffer, stoer::error_code& ec) {
    namespace asio = boost::asio;
    Ende& e = *mein_;
    ec = {};
    if (e.zu) ec = asio::error::bad_descriptor;
    else if (!e.lesbar()) ec = asio::error::would_block;
    else if (e.scheitert(Art::lies)) ec = asio::error::connection_reset;
    else if (e.eingang.empty()) ec = asio::error::eof;
    if (ec) return 0;
    auto& stueck = e.eingang.front();
    std::size_t n = asio::buffer_copy(puffer, asio::buffer(stueck) + e.vorn);
    e.vorn += n;
    if (e.vorn == stueck.size()) {
      e.eingang.pop_front();
      e.vorn = 0;
    }
    return n;
  }

  template <typename Puffer>
  std::size_t write_some(const Puffer& puffer, stoer::error_code& ec) {
    namespace asio = boost::asio;
    Ende& e = *mein_;
    ec = {};
    if (e.zu) ec = asio::error::bad_descriptor;
    else if (!gegen_) ec = asio::error::not_connected;
    else if (e.scheitert(Art::schreibe)) ec = asio::error::connection_reset;
    else if (gegen_->zu) ec = asio::error::broken_pipe;
    if (ec) return 0;
    std::vector<std::uint8_t> stueck(asio::buffer_size(puffer));
    asio::buffer_copy(asio::buffer(stueck), puffer);
    gegen_->eingang.push_back(std::move(stueck));
    gegen_->wecke({});
    return asio::buffer_size(puffer);
  }

  template <typename Token>
  auto async_wait(boost::asio::socket_base::wait_type, Token&& token) {
    return boost::asio::async_initiate<Token, void(stoer::error_code)>(
        [this](auto h) {
          auto s = boost::asio::get_associated_cancellation_slot(h);
          stoer::Warter w(std::move(h));
          if (mein_->zu) return mein_->fertig(std::move(w), boost::asio::error::bad_descriptor);
          if (mein_->lesbar()) return mein_->fertig(std::move(w), {});
          mein_->parke(mein_, s, std::move(w));
        },
        token);
  }

  template <typename Puffer, typename Token>
  auto async_read_some(const Puffer& puffer, Token&& token) {
    return boost::asio::async_compose<Token, void(stoer::error_code, std::size_t)>(
        [this, puffer, gewartet = false](auto& self, stoer::error_code ec = {}) mutable {
          if (!gewartet) {
            gewartet = true;
            return async_wait(boost::asio::socket_base::wait_read, std::move(self));
          }
          std::size_t n = ec ? 0 : read_some(puffer, ec);
          self.complete(ec, n);
        },
        token, mein_->ex);
  }

  template <typename Puffer, typename Token>
  auto async_write_some(const Puffer& puffer, Token&& token) {
    return boost::asio::async_initiate<Token, void(stoer::error_code, std::size_t)>(
        [this, puffer](auto h) {
          stoer::error_code ec;
          std::size_t n = write_some(puffer, ec);
          boost::asio::post(mein_->ex, [h = std::move(h), ec, n]() mutable { std::move(h)(ec, n); });
        },
        token);
  }

  // Connects to a new test end (put into `Pruefnetz::angenommen`), unless this
  // dial is to fail or, with `Pruefnetz::haengt`, to wait.
  template <typename Token>
  auto async_connect(const boost::asio::ip::tcp::endpoint&, Token&& token) {
    return boost::asio::async_initiate<Token, void(stoer::error_code)>(
        [this](auto h) {
          auto s = boost::asio::get_associated_cancellation_slot(h);
          stoer::Warter w(std::move(h));
          Ende& e = *mein_;
          if (!e.ausfall) e.ausfall = e.netz->fuerGewaehlte;
          if (e.zu) return e.fertig(std::move(w), boost::asio::error::bad_descriptor);
          if (e.scheitert(Art::verbinde)) return e.fertig(std::move(w), boost::asio::error::connection_refused);
          if (e.netz->haengt) return e.parke(mein_, s, std::move(w));
          Stoerstrom gegenueber(e.ex);
          verknuepfe(*this, gegenueber);
          for (const auto& stueck : e.netz->begruessung) gegenueber.sende(stueck);
          e.netz->angenommen.push_back(std::move(gegenueber));
          e.fertig(std::move(w), {});
        },
        token);
  }

  // Makes this end fail as planned (an end that dials takes Pruefnetz's plan
  // unless it has one).
  void scheitereBei(Ausfall a) { mein_->ausfall = a; }

  // The test's side: writes one piece, or fails the test's way (no throw).
  void sende(const std::vector<std::uint8_t>& daten) {
    stoer::error_code ec;
    write_some(boost::asio::buffer(daten), ec);
    assert(!ec);
  }
  // Everything the other end wrote and nobody read yet.
  std::vector<std::uint8_t> empfangen() const {
    std::vector<std::uint8_t> alles;
    for (std::size_t i = 0; i < mein_->eingang.size(); ++i) {
      const auto& s = mein_->eingang[i];
      alles.insert(alles.end(), s.begin() + (i == 0 ? mein_->vorn : 0), s.end());
    }
    return alles;
  }
  // The other end, which this one keeps for looking at even once its stream is gone.
  const Ende& gegenueber() const { return *gegen_; }

 private:
  static std::shared_ptr<Ende> neuesEnde(const executor_type& ex) {
    auto& kontext = boost::asio::query(ex, boost::asio::execution::context);
    auto e = std::make_shared<Ende>();
    e->ex = ex;
    e->netz = &boost::asio::use_service<Pruefnetz>(kontext);
    return e;
  }
  static void verknuepfe(Stoerstrom& a, Stoerstrom& b) {
    a.gegen_ = b.mein_;
    b.gegen_ = a.mein_;
    a.mein_->gegen = b.mein_;
    b.mein_->gegen = a.mein_;
  }

  std::shared_ptr<Ende> mein_;
  std::shared_ptr<Ende> gegen_;
};

inline void Pruefnetz::shutdown() { angenommen.clear(); }

// The dial of a relay whose streams are Stoerstroeme: one attempt at the first
// address, found by argument type in place of the socket's.
inline boost::asio::awaitable<boost::system::error_code> VerbindeImWettlauf(
    Stoerstrom& s, const std::vector<boost::asio::ip::tcp::endpoint>& ziele, std::chrono::milliseconds,
    std::chrono::steady_clock::duration* gebraucht) {
  const auto beginn = std::chrono::steady_clock::now();
  auto [ec] = co_await s.async_connect(ziele.front(), lagomat::AlsTupel);
  if (gebraucht) *gebraucht = std::chrono::steady_clock::now() - beginn;
  co_return ec;
}

// An in-memory stream has no kernel round trip.
inline std::optional<lagomat::plattform::Rundlaufwerte> RundlaufVon(Stoerstrom&) { return std::nullopt; }

}  // namespace testhilfe
