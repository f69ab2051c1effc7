// The delay timer on its own: due times, cancellation (also through a
// cancellation slot), a due time changed while a wait is under way, and
// re-arming after it has fired; then the timer thread that serves many
// timers of one relay thread: earliest first, a new earlier due time,
// cancellation among many, many due at once, and a context that ends with
// waits under way. Each runs on POSIX too, where the program itself keeps
// Asio's timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plattform/weckdienst.hpp"
#include "plattform/wecker.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using lagomat::plattform::DienstWecker;
using lagomat::plattform::WeckerArt;
using Uhr = std::chrono::steady_clock;
using boost::system::error_code;

// One finished wait: its error and when it completed.
struct Ende {
  error_code ec;
  Uhr::time_point zeit;
};

// The kinds of timer under test: the program's own (Asio's on POSIX), and the
// timer thread with each kind of sleep it can have.
struct Programm {
  using Typ = lagomat::plattform::Wecker;
  static constexpr bool hoch = true;
};
struct DienstHoch {
  using Typ = DienstWecker;
  static constexpr bool hoch = true;
};
struct DienstGrob {
  using Typ = DienstWecker;
  static constexpr bool hoch = false;
};

template <typename Art>
class WeckerTest : public ::testing::Test {
 protected:
  using Wecker = typename Art::Typ;

  Wecker neu() {
    if constexpr (std::is_same_v<Wecker, asio::steady_timer>) return Wecker(k.get_executor());
    else return Wecker(k.get_executor(), Art::hoch);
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

#ifdef _WIN32
using Arten = ::testing::Types<DienstHoch, DienstGrob>;
#else
using Arten = ::testing::Types<Programm, DienstHoch>;
#endif

struct ArtName {
  template <typename T>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<T, Programm>) return "Programm";
    else if constexpr (std::is_same_v<T, DienstHoch>) return "Hochaufloesend";
    else return "Grob";
  }
};
TYPED_TEST_SUITE(WeckerTest, Arten, ArtName);

TYPED_TEST(WeckerTest, EndetNichtVorDerFaelligkeit) {
  auto w = this->neu();
  for (auto dauer : {1ms, 20ms, 75ms}) {
    std::optional<Ende> ende;
    const auto faellig = Uhr::now() + dauer;
    w.expires_at(faellig);
    EXPECT_EQ(w.expiry(), faellig);
    this->warte(w, ende);
    this->laufe();
    ASSERT_TRUE(ende) << dauer.count();
    EXPECT_FALSE(ende->ec) << ende->ec.message();
    EXPECT_GE(ende->zeit, faellig) << dauer.count() << " ms";
    EXPECT_LT(ende->zeit - faellig, 5s) << dauer.count() << " ms";
  }
}

TYPED_TEST(WeckerTest, VergangeneFaelligkeitEndetSofort) {
  auto w = this->neu();
  for (auto vorbei : {Uhr::now() - 1h, Uhr::time_point::min(), Uhr::now()}) {
    std::optional<Ende> ende;
    w.expires_at(vorbei);
    this->warte(w, ende);
    const auto t = Uhr::now();
    this->laufe();
    ASSERT_TRUE(ende);
    EXPECT_FALSE(ende->ec);
    EXPECT_LT(ende->zeit - t, 5s);
  }
}

TYPED_TEST(WeckerTest, AbbruchBeendetDasWartenMitOperationAborted) {
  auto w = this->neu();
  std::optional<Ende> ende;
  w.expires_at(Uhr::now() + 1h);
  this->warte(w, ende);
  const auto t = Uhr::now();
  this->spaeter(20ms, [&] { w.cancel(); });
  this->laufe();
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->ec, asio::error::operation_aborted);
  EXPECT_GE(ende->zeit - t, 20ms);
  EXPECT_LT(ende->zeit - t, 30min);
}

// As with every socket operation, a signal on the handler's cancellation slot
// ends the wait: so one direction's end can end the other one's wait.
TYPED_TEST(WeckerTest, AbbruchUeberDenSlotBeendetDasWarten) {
  auto w = this->neu();
  std::optional<Ende> ende;
  asio::cancellation_signal signal;
  w.expires_at(Uhr::now() + 1h);
  w.async_wait(asio::bind_cancellation_slot(signal.slot(),
                                            [&ende](error_code ec) { ende = Ende{ec, Uhr::now()}; }));
  this->spaeter(20ms, [&] { signal.emit(asio::cancellation_type::terminal); });
  this->laufe();
  ASSERT_TRUE(ende) << "the signal did not end the wait";
  EXPECT_EQ(ende->ec, asio::error::operation_aborted);
  if constexpr (std::is_same_v<typename TestFixture::Wecker, DienstWecker>) {
    EXPECT_FALSE(signal.slot().has_handler()) << "a later signal must not reach the timer";
  }
}

TYPED_TEST(WeckerTest, NeueFaelligkeitWaehrendDesWartens) {
  auto w = this->neu();
  std::optional<Ende> erstes, zweites;
  w.expires_at(Uhr::now() + 1h);
  this->warte(w, erstes);
  Uhr::time_point neu{};
  this->spaeter(20ms, [&] {
    neu = Uhr::now() + 40ms;
    w.expires_at(neu);
    this->warte(w, zweites);
  });
  this->laufe();
  ASSERT_TRUE(erstes);
  EXPECT_EQ(erstes->ec, asio::error::operation_aborted) << "the old wait ends when the due time changes";
  ASSERT_TRUE(zweites);
  EXPECT_FALSE(zweites->ec);
  EXPECT_GE(zweites->zeit, neu);
  EXPECT_LT(zweites->zeit - neu, 5s);

  // An earlier due time set while waiting for a far one takes effect too.
  std::optional<Ende> drittes, viertes;
  w.expires_at(Uhr::time_point::max());
  this->warte(w, drittes);
  this->spaeter(10ms, [&] {
    w.expires_at(Uhr::now() - 1ms);
    this->warte(w, viertes);
  });
  this->laufe();
  ASSERT_TRUE(drittes && viertes);
  EXPECT_EQ(drittes->ec, asio::error::operation_aborted);
  EXPECT_FALSE(viertes->ec);
}

TYPED_TEST(WeckerTest, NachDemAusloesenWartetEinNeuesZielWieder) {
  auto w = this->neu();
  std::optional<Ende> erstes, zweites;
  w.expires_at(Uhr::now() + 5ms);
  this->warte(w, erstes);
  this->laufe();
  ASSERT_TRUE(erstes);
  // Armed anew, the fired timer must wait the full time again.
  const auto faellig = Uhr::now() + 60ms;
  w.expires_at(faellig);
  this->warte(w, zweites);
  this->laufe();
  ASSERT_TRUE(zweites);
  EXPECT_FALSE(zweites->ec);
  EXPECT_GE(zweites->zeit, faellig);
}

// The timer thread serves every timer of its context: a context of one
// relay thread with many timers, as with many connections.
class Weckdienst : public ::testing::Test {
 protected:
  struct Eintrag {
    std::unique_ptr<DienstWecker> wecker;
    Uhr::time_point faellig;
    std::optional<Ende> ende;
  };

  // Adds a timer due at `faellig`, already waiting.
  Eintrag& neu(Uhr::time_point faellig) {
    auto& e = eintraege.emplace_back(std::make_unique<Eintrag>());
    e->wecker = std::make_unique<DienstWecker>(k.get_executor());
    e->faellig = faellig;
    e->wecker->expires_at(faellig);
    e->wecker->async_wait([this, &ende = e->ende](error_code ec) {
      ende = Ende{ec, Uhr::now()};
      reihenfolge.push_back(&ende);
    });
    return *e;
  }

  void laufe() {
    k.restart();
    k.run_for(30s);
  }

  asio::io_context k;
  std::vector<std::unique_ptr<Eintrag>> eintraege;
  std::vector<std::optional<Ende>*> reihenfolge;  // in the order the waits ended
};

TEST_F(Weckdienst, VieleWeckerEndenFruehesteZuerstUndNieVorIhrerZeit) {
  std::vector<int> ms(300);
  for (int i = 0; i < 300; ++i) ms[i] = i % 150;  // each due time twice
  std::shuffle(ms.begin(), ms.end(), std::mt19937(11));
  const auto t0 = Uhr::now() + 200ms;
  for (int m : ms) neu(t0 + std::chrono::milliseconds(m));
  // A wait already due when it is added ends at once, before the others: the
  // order holds among those still ahead then (all of them, unless the machine
  // stalled for 200 ms).
  const auto alleDa = Uhr::now();
  laufe();
  ASSERT_EQ(reihenfolge.size(), eintraege.size());
  Uhr::time_point vorige = Uhr::time_point::min();
  for (auto* ende : reihenfolge) {
    auto wo = std::find_if(eintraege.begin(), eintraege.end(), [&](auto& e) { return &e->ende == ende; });
    ASSERT_FALSE((*ende)->ec) << (*ende)->ec.message();
    EXPECT_GE((*ende)->zeit, (*wo)->faellig) << "ended before its due time";
    if ((*wo)->faellig <= alleDa) continue;
    EXPECT_GE((*wo)->faellig, vorige) << "ended after a timer due later";
    vorige = (*wo)->faellig;
  }
}

// A wait added while the timer thread sleeps for a far one wakes it.
TEST_F(Weckdienst, EinFruehererWeckerWecktDenSchlafendenFaden) {
  auto& fern = neu(Uhr::now() + 1h);
  asio::steady_timer spaeter(k, 20ms);
  Eintrag* nah = nullptr;
  spaeter.async_wait([&](error_code) {
    nah = &neu(Uhr::now() + 30ms);
    // Ends the far one once the near one has ended, so the context runs out of work.
    nah->wecker->async_wait([&](error_code) { fern.wecker->cancel(); });
  });
  laufe();
  ASSERT_TRUE(nah && nah->ende);
  EXPECT_FALSE(nah->ende->ec);
  EXPECT_GE(nah->ende->zeit, nah->faellig);
  EXPECT_LT(nah->ende->zeit - nah->faellig, 20s);
  ASSERT_TRUE(fern.ende);
  EXPECT_EQ(fern.ende->ec, asio::error::operation_aborted);
}

// Cancelled waits end at once and out of turn; the others keep their times.
TEST_F(Weckdienst, AbbruchUnterVielenEndetNurDieAbgebrochenen) {
  const auto t0 = Uhr::now();
  for (int i = 0; i < 100; ++i) neu(i % 2 ? t0 + 1h : t0 + 200ms + std::chrono::milliseconds(i));
  Uhr::time_point abgebrochen{};
  asio::post(k, [&] {
    abgebrochen = Uhr::now();
    for (int i = 1; i < 100; i += 2) eintraege[i]->wecker->cancel();
  });
  laufe();
  for (int i = 0; i < 100; ++i) {
    const auto& e = *eintraege[i];
    ASSERT_TRUE(e.ende) << i;
    if (i % 2) {
      EXPECT_EQ(e.ende->ec, asio::error::operation_aborted) << i;
      EXPECT_LT(e.ende->zeit - abgebrochen, 20s) << i;
    } else {
      EXPECT_FALSE(e.ende->ec) << i;
      EXPECT_GE(e.ende->zeit, e.faellig) << i;
    }
  }
  // The cancelled ones ended before every one that was not yet due then.
  bool nochAbbrueche = true;
  for (auto* ende : reihenfolge) {
    const bool abbruch = (*ende)->ec == asio::error::operation_aborted;
    auto wo = std::find_if(eintraege.begin(), eintraege.end(), [&](auto& e) { return &e->ende == ende; });
    if (!abbruch && (*wo)->faellig > abgebrochen) nochAbbrueche = false;
    if (abbruch) {
      EXPECT_TRUE(nochAbbrueche) << "a cancelled wait ended after one that was not yet due";
    }
  }
}

TEST_F(Weckdienst, VieleZurSelbenZeitEndenZusammenInIhrerReihenfolge) {
  const auto t = Uhr::now() + 200ms;
  for (int i = 0; i < 500; ++i) neu(t);
  // Waits added once `t` had passed end at once instead (the machine stalled).
  const bool alleVorher = Uhr::now() < t;
  laufe();
  ASSERT_EQ(reihenfolge.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    if (alleVorher) {
      EXPECT_EQ(reihenfolge[i], &eintraege[i]->ende) << i;
    }
    EXPECT_FALSE(eintraege[i]->ende->ec);
    EXPECT_GE(eintraege[i]->ende->zeit, t);
  }
}

// A wait that ends may start the next at once, as the delayed pipe does for
// its next chunk: the timer thread must serve it as well.
TEST_F(Weckdienst, EinEndeKannDenNaechstenBeginnen) {
  DienstWecker w(k.get_executor());
  std::vector<Ende> enden;
  std::vector<Uhr::time_point> faellig;
  std::function<void(error_code)> weiter = [&](error_code ec) {
    if (!faellig.empty()) enden.push_back({ec, Uhr::now()});
    if (faellig.size() == 20) return;
    faellig.push_back(Uhr::now() + std::chrono::milliseconds(faellig.size() % 3));
    w.expires_at(faellig.back());
    w.async_wait(weiter);
  };
  asio::post(k, [&] { weiter({}); });
  laufe();
  ASSERT_EQ(enden.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_FALSE(enden[i].ec) << i;
    EXPECT_GE(enden[i].zeit, faellig[i]) << i;
  }
}

// Ending the context with waits under way drops them without a call and ends
// the timer thread (a thread left running would keep the test from ending).
TEST_F(Weckdienst, EinEndenderKontextNimmtSeineWartenMit) {
  bool gerufen = false;
  {
    asio::io_context kurz;
    DienstWecker w(kurz.get_executor());
    w.expires_at(Uhr::now() + 1h);
    w.async_wait([&](error_code) { gerufen = true; });
    kurz.run_for(10ms);
  }
  EXPECT_FALSE(gerufen);
}

#ifdef _WIN32
TEST(WeckerArt, HochaufloesendWoDasSystemEsKann) {
  for (bool hoch : {true, false}) {
    asio::io_context k;
    DienstWecker w(k.get_executor(), hoch);
    EXPECT_EQ(w.Art(), hoch ? WeckerArt::hochaufloesend : WeckerArt::grob)
        << "Windows 10 1803 and later (and Wine) accept the high-resolution flag";
    // Armed, it keeps its kind: no fallback where the system can arm it.
    w.expires_at(Uhr::now() + 1ms);
    std::optional<Ende> ende;
    w.async_wait([&](error_code ec) { ende = Ende{ec, Uhr::now()}; });
    k.run_for(20s);
    ASSERT_TRUE(ende);
    EXPECT_EQ(w.Art(), hoch ? WeckerArt::hochaufloesend : WeckerArt::grob);
  }
}

// The timer thread runs above the relay threads, which run above normal
// threads; Windows grants both levels to any user.
TEST(WeckerArt, DerZeitgeberLaeuftMitHoechsterStufe) {
  asio::io_context k;
  DienstWecker w(k.get_executor());
  auto& dienst = asio::use_service<lagomat::plattform::Weckdienst>(k);
  // The thread raises itself as it starts; give it the time to.
  for (int i = 0; i < 200 && !dienst.VorrangGehoben(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(dienst.VorrangGehoben());
  EXPECT_TRUE(lagomat::plattform::HebeVorrang(lagomat::plattform::Vorrang::relais));
}
#endif

}  // namespace
