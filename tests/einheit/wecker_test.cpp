// The delay timer on its own: due times, cancellation (also through a
// cancellation slot), a due time changed while a wait is under way, and
// re-arming after it has fired.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plattform/wecker.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using lagomat::plattform::Wecker;
using Uhr = std::chrono::steady_clock;
using boost::system::error_code;

// One finished wait: its error and when it completed.
struct Ende {
  error_code ec;
  Uhr::time_point zeit;
};

// The parameter tells whether the high-resolution kind is tried (Windows);
// on POSIX there is one kind.
class WeckerTest : public ::testing::TestWithParam<bool> {
 protected:
  Wecker neu() {
#ifdef _WIN32
    return Wecker(k.get_executor(), GetParam());
#else
    return Wecker(k.get_executor());
#endif
  }

  // Starts a wait that records its end into `ende`.
  void warte(Wecker& w, std::optional<Ende>& ende) {
    w.async_wait([&ende](error_code ec) { ende = Ende{ec, Uhr::now()}; });
  }

  // Runs the context until every started wait has ended (at most 20 s).
  void laufe() {
    k.restart();
    k.run_for(20s);
  }

  // Runs `tun` on the context after `nach`, while waits are under way.
  void spaeter(std::chrono::milliseconds nach, std::function<void()> tun) {
    hilfe.emplace(k, nach);
    hilfe->async_wait([tun = std::move(tun)](error_code) { tun(); });
  }

  asio::io_context k;
  std::optional<asio::steady_timer> hilfe;
};

TEST_P(WeckerTest, EndetNichtVorDerFaelligkeit) {
  auto w = neu();
  for (auto dauer : {1ms, 20ms, 75ms}) {
    std::optional<Ende> ende;
    const auto faellig = Uhr::now() + dauer;
    w.expires_at(faellig);
    EXPECT_EQ(w.expiry(), faellig);
    warte(w, ende);
    laufe();
    ASSERT_TRUE(ende) << dauer.count();
    EXPECT_FALSE(ende->ec) << ende->ec.message();
    EXPECT_GE(ende->zeit, faellig) << dauer.count() << " ms";
    EXPECT_LT(ende->zeit - faellig, 5s) << dauer.count() << " ms";
  }
}

TEST_P(WeckerTest, VergangeneFaelligkeitEndetSofort) {
  auto w = neu();
  for (auto vorbei : {Uhr::now() - 1h, Uhr::time_point::min(), Uhr::now()}) {
    std::optional<Ende> ende;
    w.expires_at(vorbei);
    warte(w, ende);
    const auto t = Uhr::now();
    laufe();
    ASSERT_TRUE(ende);
    EXPECT_FALSE(ende->ec);
    EXPECT_LT(ende->zeit - t, 5s);
  }
}

TEST_P(WeckerTest, AbbruchBeendetDasWartenMitOperationAborted) {
  auto w = neu();
  std::optional<Ende> ende;
  w.expires_at(Uhr::now() + 1h);
  warte(w, ende);
  const auto t = Uhr::now();
  spaeter(20ms, [&] { w.cancel(); });
  laufe();
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->ec, asio::error::operation_aborted);
  EXPECT_GE(ende->zeit - t, 20ms);
  EXPECT_LT(ende->zeit - t, 30min);
}

// As with every socket operation, a signal on the handler's cancellation slot
// ends the wait: so one direction's end can end the other one's wait.
TEST_P(WeckerTest, AbbruchUeberDenSlotBeendetDasWarten) {
  auto w = neu();
  std::optional<Ende> ende;
  asio::cancellation_signal signal;
  w.expires_at(Uhr::now() + 1h);
  w.async_wait(asio::bind_cancellation_slot(signal.slot(),
                                            [&ende](error_code ec) { ende = Ende{ec, Uhr::now()}; }));
  spaeter(20ms, [&] { signal.emit(asio::cancellation_type::terminal); });
  laufe();
  ASSERT_TRUE(ende) << "the signal did not end the wait";
  EXPECT_EQ(ende->ec, asio::error::operation_aborted);
#ifdef _WIN32
  EXPECT_FALSE(signal.slot().has_handler()) << "a later signal must not reach the timer";
#endif
}

TEST_P(WeckerTest, NeueFaelligkeitWaehrendDesWartens) {
  auto w = neu();
  std::optional<Ende> erstes, zweites;
  w.expires_at(Uhr::now() + 1h);
  warte(w, erstes);
  Uhr::time_point neu{};
  spaeter(20ms, [&] {
    neu = Uhr::now() + 40ms;
    w.expires_at(neu);
    warte(w, zweites);
  });
  laufe();
  ASSERT_TRUE(erstes);
  EXPECT_EQ(erstes->ec, asio::error::operation_aborted) << "the old wait ends when the due time changes";
  ASSERT_TRUE(zweites);
  EXPECT_FALSE(zweites->ec);
  EXPECT_GE(zweites->zeit, neu);
  EXPECT_LT(zweites->zeit - neu, 5s);

  // An earlier due time set while waiting for a far one takes effect too.
  std::optional<Ende> drittes, viertes;
  w.expires_at(Uhr::time_point::max());
  warte(w, drittes);
  spaeter(10ms, [&] {
    w.expires_at(Uhr::now() - 1ms);
    warte(w, viertes);
  });
  laufe();
  ASSERT_TRUE(drittes && viertes);
  EXPECT_EQ(drittes->ec, asio::error::operation_aborted);
  EXPECT_FALSE(viertes->ec);
}

TEST_P(WeckerTest, NachDemAusloesenWartetEinNeuesZielWieder) {
  auto w = neu();
  std::optional<Ende> erstes, zweites;
  w.expires_at(Uhr::now() + 5ms);
  warte(w, erstes);
  laufe();
  ASSERT_TRUE(erstes);
  // Armed anew, the fired timer must wait the full time again.
  const auto faellig = Uhr::now() + 60ms;
  w.expires_at(faellig);
  warte(w, zweites);
  laufe();
  ASSERT_TRUE(zweites);
  EXPECT_FALSE(zweites->ec);
  EXPECT_GE(zweites->zeit, faellig);
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Art, WeckerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hochaufloesend" : "Grob"; });

TEST(WeckerArt, HochaufloesendWoDasSystemEsKann) {
  asio::io_context k;
  Wecker hoch(k.get_executor());
  EXPECT_EQ(hoch.Art(), lagomat::plattform::WeckerArt::hochaufloesend)
      << "Windows 10 1803 and later (and Wine) accept the high-resolution flag";
  Wecker grob(k.get_executor(), false);
  EXPECT_EQ(grob.Art(), lagomat::plattform::WeckerArt::grob);
  // Armed, each keeps its kind: no fallback where the system can arm it.
  hoch.expires_at(Uhr::now() + 1ms);
  grob.expires_at(Uhr::now() + 1ms);
  EXPECT_EQ(hoch.Art(), lagomat::plattform::WeckerArt::hochaufloesend);
  EXPECT_EQ(grob.Art(), lagomat::plattform::WeckerArt::grob);
}
#else
INSTANTIATE_TEST_SUITE_P(Asio, WeckerTest, ::testing::Values(true),
                         [](const auto&) { return "SteadyTimer"; });
#endif

}  // namespace
