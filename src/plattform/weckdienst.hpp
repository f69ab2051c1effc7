// One timer thread per relay thread, and the delay timer that uses it.
//
// Every wait of a relay thread's context goes into one list, earliest first;
// a timer thread of its own sleeps until the earliest due time on one kernel
// timer, raised above normal threads, and then hands the due waits straight to
// the relay thread, which ends them there. So a due chunk costs two wake-ups
// of raised threads, and a thousand connections one kernel timer, not one each.
//
// The list is the relay thread's alone: it adds, cancels and ends waits, and
// publishes only the earliest due time through an atomic. The timer thread
// reads that, sleeps and posts; neither takes a lock on the data path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plattform/plattform.hpp"
#include "plattform/weckliste.hpp"

namespace lagomat::plattform {

// How the timer thread sleeps: on a high-resolution timer (Windows 10 1803 and
// later), a plain one with the system tick raised to 1 ms while it waits, or
// not at all, in which case each wait falls back to Asio's own timer.
enum class WeckerArt { hochaufloesend, grob, asio };

// What a timer thread sleeps on: until a due time or until woken.
class Schlaf {
 public:
  using Uhr = std::chrono::steady_clock;
  virtual ~Schlaf() = default;
  // Sleeps until `bis` (never, for Uhr::time_point::max()) or until Wecke is
  // called; a Wecke before the sleep ends it at once. May end early: the
  // caller checks the clock.
  virtual void Schlafe(Uhr::time_point bis) = 0;
  // Ends the current or the next sleep; from any thread.
  virtual void Wecke() = 0;
  virtual WeckerArt Art() const = 0;
};

// The system's sleep for a timer thread; null when it cannot make one. On
// Windows, also opts the process out of power throttling (once).
std::unique_ptr<Schlaf> NeuerSchlaf(bool hochaufloesendVersuchen);

// The timer thread of one execution context (an Asio service): made on first
// use, ended with the context. Every call but the timer thread's own comes
// from the context's one thread.
class Weckdienst : public boost::asio::execution_context::service {
 public:
  using Uhr = std::chrono::steady_clock;
  using Marke = Weckliste<int>::Marke;
  inline static boost::asio::execution_context::id id;

  // A wait: its handler and the executor it completes on, which counts as
  // outstanding work until then.
  struct Warten {
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
    boost::asio::any_io_executor werk;
  };

  explicit Weckdienst(boost::asio::execution_context& kontext) : service(kontext) {}
  ~Weckdienst() override { beende(); }

  // Starts the timer thread on first use, sleeping on a high-resolution timer
  // where asked and possible; false when no timer or thread could be had.
  bool Bereit(const boost::asio::any_io_executor& ex, bool hochaufloesendVersuchen) {
    if (!versucht_) {
      versucht_ = true;
      starte(ex, hochaufloesendVersuchen);
    }
    return faden_.joinable();
  }

  // Adds a wait due at `faellig`, which must lie ahead.
  Marke Warte(Uhr::time_point faellig, Warten w) {
    const auto neu = liste_.Fuege(faellig, std::move(w));
    if (neu.frueher) veroeffentliche(faellig);
    return neu.marke;
  }

  // Ends the wait `marke` with operation_aborted (posted, never inside this
  // call); nothing if it has ended already.
  void Breche(Marke marke) {
    if (auto w = liste_.Entferne(marke)) vollende(std::move(*w), boost::asio::error::operation_aborted);
  }

  bool Wartet(Marke marke) const { return liste_.Wartet(marke); }
  WeckerArt Art() const { return schlaf_ ? schlaf_->Art() : WeckerArt::asio; }
  bool VorrangGehoben() const { return vorrang_.load(); }

  // Posts a wait's end to its executor.
  static void vollende(Warten w, boost::system::error_code ec) {
    auto werk = std::move(w.werk);
    boost::asio::post(werk, boost::asio::append(std::move(w.handler), ec));
  }

 private:
  static constexpr std::int64_t nie = std::numeric_limits<std::int64_t>::max();

  void shutdown() override {
    beende();
    // The handlers go without being called, as with Asio's own timers. They
    // are moved out first: one whose destruction ends a wait of this service
    // then finds an empty list, not one half destroyed.
    auto weg = std::move(liste_);
    liste_ = {};
  }

  void starte(const boost::asio::any_io_executor& ex, bool hochaufloesendVersuchen) {
    schlaf_ = NeuerSchlaf(hochaufloesendVersuchen);
    if (!schlaf_) return;
    ex_ = boost::asio::prefer(ex, boost::asio::execution::outstanding_work.untracked);
    try {
      faden_ = std::thread([this] { lauf(); });
    } catch (...) {
      schlaf_.reset();  // no thread to be had: each wait takes Asio's timer
    }
  }

  void beende() {
    if (!faden_.joinable()) return;
    ende_.store(true);
    schlaf_->Wecke();
    faden_.join();
  }

  void veroeffentliche(Uhr::time_point t) {
    naechste_.store(t.time_since_epoch().count());
    schlaf_->Wecke();
  }

  // The timer thread: sleeps until the earliest due time, then asks the
  // relay thread once to end what is due and sleeps until it publishes anew.
  void lauf() {
    vorrang_.store(HebeVorrang(Vorrang::zeitgeber));
    while (!ende_.load()) {
      const std::int64_t n = naechste_.load();
      const Uhr::time_point t{Uhr::duration(n)};
      if (n != nie && t <= Uhr::now()) {
        if (!angefordert_.exchange(true)) boost::asio::post(ex_, [this] { weckeFaellige(); });
        schlaf_->Schlafe(Uhr::time_point::max());
      } else {
        schlaf_->Schlafe(t);
      }
    }
  }

  // On the relay thread: ends every due wait right here, then publishes the
  // next due time. A wait ended here may cancel or add others.
  void weckeFaellige() {
    angefordert_.store(false);
    while (auto w = liste_.NimmFaellige(Uhr::now())) {
      auto werk = std::move(w->werk);
      boost::asio::dispatch(werk, boost::asio::append(std::move(w->handler), boost::system::error_code{}));
    }
    veroeffentliche(liste_.Naechste().value_or(Uhr::time_point(Uhr::duration(nie))));
  }

  Weckliste<Warten> liste_;
  std::unique_ptr<Schlaf> schlaf_;
  boost::asio::any_io_executor ex_;
  std::thread faden_;
  bool versucht_ = false;
  std::atomic<std::int64_t> naechste_{nie};
  std::atomic<bool> angefordert_{false};
  std::atomic<bool> ende_{false};
  std::atomic<bool> vorrang_{false};
};

namespace detail {

// Hands a wait's completion on after removing the cancellation handler that
// the wait put into the handler's slot, so that no later signal reaches a
// wait that has ended. Everything else associated with the handler stays.
template <typename Handler>
struct Abgemeldet {
  Handler handler;
  void operator()(boost::system::error_code ec) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.clear();
    std::move(handler)(ec);
  }
};

}  // namespace detail

// The delay timer on a context's timer thread, with the shape of Asio's
// timers: expires_at, expiry, async_wait, cancel. Where the context has no
// timer thread it is Asio's steady timer.
class DienstWecker {
 public:
  using Uhr = std::chrono::steady_clock;

  explicit DienstWecker(const boost::asio::any_io_executor& ex, bool hochaufloesendVersuchen = true)
      : ex_(ex),
        dienst_(&boost::asio::use_service<Weckdienst>(boost::asio::query(ex, boost::asio::execution::context))),
        ersatz_(ex) {
    if (!dienst_->Bereit(ex, hochaufloesendVersuchen)) dienst_ = nullptr;
  }
  ~DienstWecker() { cancel(); }
  DienstWecker(const DienstWecker&) = delete;
  DienstWecker& operator=(const DienstWecker&) = delete;

  // Sets a new due time; a wait in progress ends with operation_aborted.
  void expires_at(Uhr::time_point t) {
    cancel();
    faellig_ = t;
    if (!dienst_) ersatz_.expires_at(t);
  }

  Uhr::time_point expiry() const { return faellig_; }

  // Ends with operation_aborted when cancelled, also through the handler's
  // cancellation slot.
  template <typename Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { beginne(std::move(handler)); }, token);
  }

  void cancel() {
    for (auto m : marken_) dienst_->Breche(m);
    marken_.clear();
    ersatz_.cancel();
  }

  WeckerArt Art() const { return dienst_ ? dienst_->Art() : WeckerArt::asio; }

 private:
  template <typename Handler>
  void beginne(Handler handler) {
    if (!dienst_) return ersatz_.async_wait(std::move(handler));
    auto werk = boost::asio::prefer(boost::asio::get_associated_executor(handler, ex_),
                                    boost::asio::execution::outstanding_work.tracked);
    if (faellig_ <= Uhr::now()) {
      Weckdienst::vollende({std::move(handler), std::move(werk)}, {});
      return;
    }
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    const auto marke =
        dienst_->Warte(faellig_, {detail::Abgemeldet<Handler>{std::move(handler)}, std::move(werk)});
    // Keeps the names of the waits still under way (one, as a rule).
    std::erase_if(marken_, [d = dienst_](auto m) { return !d->Wartet(m); });
    marken_.push_back(marke);
    if (slot.is_connected())
      slot.assign([d = dienst_, marke](boost::asio::cancellation_type) { d->Breche(marke); });
  }

  boost::asio::any_io_executor ex_;
  Weckdienst* dienst_;
  boost::asio::steady_timer ersatz_;
  Uhr::time_point faellig_{};
  std::vector<Weckdienst::Marke> marken_;
};

}  // namespace lagomat::plattform

template <template <typename, typename> class Associator, typename Handler, typename Vorgabe>
struct boost::asio::associator<Associator, lagomat::plattform::detail::Abgemeldet<Handler>, Vorgabe> {
  using type = typename Associator<Handler, Vorgabe>::type;

  static type get(const lagomat::plattform::detail::Abgemeldet<Handler>& h) noexcept {
    return Associator<Handler, Vorgabe>::get(h.handler);
  }

  static auto get(const lagomat::plattform::detail::Abgemeldet<Handler>& h, const Vorgabe& v) noexcept
      -> decltype(Associator<Handler, Vorgabe>::get(h.handler, v)) {
    return Associator<Handler, Vorgabe>::get(h.handler, v);
  }
};
