// The delayed pipe on real loopback sockets: due times, order, ends, failures.
#include <cstdio>
#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <vector>
#include <thread>
#include <future>
#include <new>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "hilfen/netz.hpp"
#include "proxy/leitung.hpp"

namespace lagomat {
namespace {

using namespace std::chrono_literals;
using testhilfe::Bytes;
using testhilfe::tcp;

TEST(Faellig, HalbeVerzoegerungUndSaettigung) {
  const Uhr::time_point an{std::chrono::hours(1)};
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(Faellig(an, 0), an);
  EXPECT_EQ(Faellig(an, 100), an + 50ms);
  EXPECT_EQ(Faellig(an, 101), an + 50500us);
  EXPECT_EQ(Faellig(an, -10), an - 5ms);
  EXPECT_EQ(Faellig(an, max / 1'000'000), an + std::chrono::nanoseconds(max / 1'000'000 * 500'000));
  // Beyond the nanosecond range the delay is the largest there is, never a wrap-around.
  const auto jahrhundert = std::chrono::hours(24 * 365 * 100);
  EXPECT_GT(Faellig(an, max / 1'000'000 + 1), an + jahrhundert);
  EXPECT_EQ(Faellig(an, max / 1'000'000 + 1), Faellig(an, max));
  EXPECT_LE(Faellig(an, min), an);
  EXPECT_LE(Faellig(an, min / 1'000'000 - 1), an);
}

// A chunk's arrival from the kernel's wall-clock stamp, taken back onto the
// monotonic clock and kept between the chunk ahead and now.
TEST(Ankunft, VomStempelZwischenVorgaengerUndJetzt) {
  const Uhr::time_point jetzt{std::chrono::hours(5)};
  const std::int64_t wand = 1'800'000'000'000'000'000;  // the wall clock with `jetzt`
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const auto ms = [](int n) { return std::int64_t{n} * 1'000'000; };
  struct Fall {
    const char* name;
    std::optional<std::int64_t> stempel;
    Uhr::time_point vorher;
    Uhr::time_point erwartet;
  };
  const std::vector<Fall> faelle{
      {"ohne Stempel", std::nullopt, jetzt - 1s, jetzt},
      {"vor 3 ms", wand - ms(3), jetzt - 1s, jetzt - 3ms},
      {"genau jetzt", wand, jetzt - 1s, jetzt},
      {"in der Zukunft (Uhr zurueckgestellt)", wand + ms(500), jetzt - 1s, jetzt},
      {"vor dem Vorgaenger (Uhr vorgestellt)", wand - ms(900), jetzt - 20ms, jetzt - 20ms},
      {"gleich dem Vorgaenger", wand - ms(20), jetzt - 20ms, jetzt - 20ms},
      {"ohne Vorgaenger, lange her", wand - ms(60'000), Uhr::time_point::min(), jetzt - 60s},
      {"ohne Vorgaenger, kleinster Stempel", min, Uhr::time_point::min(), {}},
      {"groesster Stempel", max, jetzt - 1s, jetzt},
      {"Vorgaenger nach jetzt", wand - ms(5), jetzt + 1s, jetzt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto an = Ankunft(f.stempel, wand, jetzt, f.vorher);
    if (std::string(f.name) == "ohne Vorgaenger, kleinster Stempel") {
      EXPECT_LE(an, jetzt);  // as far back as the clock goes, without wrapping round
      EXPECT_LT(an, jetzt - std::chrono::hours(24 * 365));
    } else {
      EXPECT_EQ(an, f.erwartet);
    }
  }
}

// Whose lateness a chunk's is: a chunk due before the one ahead (the delay
// was lowered) or before the end of a write that waited for the receiver is
// not the relay's; everything else is, however late.
TEST(Zurechnung, NurWasDasRelaisVerursacht) {
  const Uhr::time_point t{std::chrono::hours(1)};
  struct Schritt {
    const char* name;
    Uhr::time_point faellig;
    bool zaehlt;
    bool gewartet;          // its write waited for the receiver
    Uhr::time_point ende;   // when its write ended
  };
  const std::vector<Schritt> schritte{
      {"erstes", t, true, false, t},
      {"spaeter faellig", t + 10ms, true, false, t + 10ms},
      {"gleich faellig", t + 10ms, true, false, t + 10ms},
      {"vor dem Vorigen faellig: gesenkte Verzoegerung", t + 5ms, false, false, t + 10ms},
      {"wieder nach dem Vorigen", t + 20ms, true, true, t + 900ms},
      {"faellig, waehrend das Schreiben auf den Empfaenger wartete", t + 400ms, false, false, t + 900ms},
      {"faellig, als das Schreiben endete", t + 900ms, true, false, t + 900ms},
      {"spaet, weil der Faden spaet kam", t + 950ms, true, false, t + 2s},
      {"hinter einem spaeten, nicht gehaltenen", t + 960ms, true, false, t + 2s},
  };
  Zurechnung z;
  for (const auto& s : schritte) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(z.Zaehlt(s.faellig), s.zaehlt);
    z.Geschrieben(s.faellig, s.gewartet, s.ende);
  }
}

// A timer that wakes `frueher` before its due time on its first `wie oft`
// waits, as a plain Windows timer may by up to a tick.
class FrueherWecker {
 public:
  FrueherWecker(boost::asio::io_context& k, std::chrono::milliseconds frueher, int wieOft)
      : timer_(k), frueher_(frueher), rest_(wieOft) {}

  void expires_at(Uhr::time_point t) {
    timer_.expires_at(rest_ > 0 ? t - frueher_ : t);
  }

  template <typename Token>
  auto async_wait(Token&& token) {
    ++wartezeiten;
    if (rest_ > 0) --rest_;
    return timer_.async_wait(std::forward<Token>(token));
  }

  int wartezeiten = 0;

 private:
  boost::asio::steady_timer timer_;
  std::chrono::milliseconds frueher_;
  int rest_;
};

// Each early wake-up waits once more. The due time is an hour ahead, so that
// every early wake-up comes before it however slow the machine; the wait
// that would last the hour is cancelled.
TEST(WarteBis, JedesFrueheAufwachenWartetNochEinmal) {
  for (int frueh : {0, 1, 3}) {
    boost::asio::io_context k;
    FrueherWecker wecker(k, 2h, frueh);
    std::optional<bool> erreicht;
    boost::asio::cancellation_signal abbruch;
    boost::asio::co_spawn(k, WarteBis(wecker, Uhr::now() + 1h),
                          boost::asio::bind_cancellation_slot(
                              abbruch.slot(), [&](std::exception_ptr, std::optional<Uhr::time_point> t) {
                                erreicht = t.has_value();
                              }));
    while (wecker.wartezeiten < frueh + 1 && k.run_one() > 0) {
    }
    k.poll();
    EXPECT_EQ(wecker.wartezeiten, frueh + 1);
    EXPECT_FALSE(erreicht) << frueh << " the wait ended before its due time";
    abbruch.emit(boost::asio::cancellation_type::terminal);
    k.run_for(5s);
    EXPECT_EQ(erreicht, std::optional<bool>(false));
  }
}

// Early wake-ups never end the wait before its due time. How many come before
// it depends on the machine's speed: each one that does waits once more.
TEST(WarteBis, FruehesAufwachenWartetDenRestAb) {
  for (int frueh : {0, 1, 3}) {
    boost::asio::io_context k;
    FrueherWecker wecker(k, 40ms, frueh);
    const auto ziel = Uhr::now() + 100ms;
    std::optional<bool> erreicht;
    Uhr::time_point ende{};
    std::optional<Uhr::time_point> gesehen;
    boost::asio::co_spawn(k, WarteBis(wecker, ziel), [&](std::exception_ptr, std::optional<Uhr::time_point> t) {
      erreicht = t.has_value();
      gesehen = t;
      ende = Uhr::now();
    });
    k.run_for(20s);
    ASSERT_TRUE(erreicht) << frueh;
    EXPECT_TRUE(*erreicht);
    EXPECT_GE(ende, ziel) << frueh << " early wake-ups must not end the wait";
    ASSERT_TRUE(gesehen);
    EXPECT_GE(*gesehen, ziel) << frueh << " the time it gives is when it found the due time passed";
    EXPECT_LE(*gesehen, ende);
    EXPECT_GE(wecker.wartezeiten, 1);
    EXPECT_LE(wecker.wartezeiten, frueh + 1);
  }
}

TEST(WarteBis, VergangenesZielWartetNichtUndAbbruchEndetMitFalse) {
  boost::asio::io_context k;
  FrueherWecker wecker(k, 0ms, 0);
  std::vector<bool> ergebnisse;
  auto merke = [&](std::exception_ptr, std::optional<Uhr::time_point> t) { ergebnisse.push_back(t.has_value()); };
  boost::asio::co_spawn(k, WarteBis(wecker, Uhr::now() - 1s), merke);
  k.run_for(5s);
  EXPECT_EQ(wecker.wartezeiten, 0);

  boost::asio::cancellation_signal abbruch;
  boost::asio::co_spawn(k, WarteBis(wecker, Uhr::now() + 1h),
                        boost::asio::bind_cancellation_slot(abbruch.slot(), merke));
  k.restart();
  k.poll();
  abbruch.emit(boost::asio::cancellation_type::terminal);
  k.run_for(5s);
  EXPECT_EQ(ergebnisse, (std::vector<bool>{true, false}));
}

// The pipe's copy of each read, with a test's step before it: `beiKopie` gets
// the copy's number and runs on the relay thread (it may throw, as a failed
// allocation would). Set before the pipe starts.
std::atomic<int> kopien{0};
std::function<void(int)> beiKopie;
Bytes kopieMitHaken(std::span<const std::uint8_t> gelesen) {
  const int n = ++kopien;
  if (beiKopie) beiKopie(n);
  return Kopiere(gelesen);
}

// One pipe between two socket pairs: the test writes to `quelle` and reads
// from `ziel`; the pipe runs on a relay thread of its own.
class Leitung : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ln = testhilfe::lauscher(k);
    von.connect(ln.local_endpoint());
    quelle = std::move(*testhilfe::nimmAn(ln));
    ziel = testhilfe::verbinde(k, ln.local_endpoint().port());
    nach = std::move(*testhilfe::nimmAn(ln));
    // The pipe's `nach` belongs to the relay thread.
    nachR = tcp::socket(relais.kontext, tcp::v4(), nach.release());
  }

  void starte(std::vector<stueck> vorab = {}, std::size_t platz = SchlangenPlatz) {
    kopien = 0;
    boost::asio::co_spawn(relais.kontext,
                          leite(ping, von, nachR, std::move(vorab), platz, kopieMitHaken, {buch.get(), gestaltung, 0}),
                          [this](std::exception_ptr) { fertig = true; });
  }

  void TearDown() override {
    // Ends a pipe that a failed test left running, on its own thread, and waits
    // for that closing before the sockets are destroyed here.
    std::promise<void> zu;
    boost::asio::post(relais.kontext, [this, &zu] {
      boost::system::error_code egal;
      von.close(egal);
      nachR.close(egal);
      zu.set_value();
    });
    zu.get_future().wait();
    testhilfe::warteBis([this] { return fertig.load(); });
    beiKopie = nullptr;
  }

  // Sends `text` and gives the time it left.
  Uhr::time_point sende(const std::string& text) {
    auto t = Uhr::now();
    testhilfe::sende(quelle, text);
    return t;
  }

  std::string empfange(std::size_t n) {
    auto b = testhilfe::lies(ziel, n);
    return std::string(b.begin(), b.end());
  }

  // What the pipe recorded: every write's lateness so far, in µs.
  messung::Verteilung verspaetungen() const {
    messung::Verteilung v;
    const auto bis = messung::SekundeVon(buch->beginn, Uhr::now());
    for (std::int64_t s = std::max<std::int64_t>(0, bis - 59); s <= bis; ++s) buch->verspaetungen.AddiereZu(v, s);
    return v;
  }

  // Writes into `quelle` until nothing moves for a while (10 tries 30 ms
  // apart), within 20 s; counts the bytes it wrote into `gesendet`. False if
  // it never stood still.
  bool fuelle(std::size_t* gesendet = nullptr) {
    const std::string block(64 * 1024, 'x');
    quelle.non_blocking(true);
    int stillstand = 0;
    for (auto ende = Uhr::now() + 20s; stillstand < 10 && Uhr::now() < ende;) {
      boost::system::error_code ec;
      const auto n = quelle.write_some(boost::asio::buffer(block), ec);
      if (gesendet) *gesendet += n;
      if (n == 0 && ec == boost::asio::error::would_block) {
        ++stillstand;
        std::this_thread::sleep_for(30ms);
      } else {
        stillstand = 0;
      }
    }
    return stillstand == 10;
  }

  // Holds the relay thread for `dauer` from now on, as a busy machine or a
  // stopped process does it; gives once the hold has begun.
  void halteRelais(std::chrono::milliseconds dauer) {
    std::promise<void> begonnen;
    boost::asio::post(relais.kontext, [&begonnen, dauer] {
      begonnen.set_value();
      std::this_thread::sleep_for(dauer);
    });
    begonnen.get_future().wait();
  }

  testhilfe::Faden relais;
  boost::asio::io_context k;
  tcp::socket von{relais.kontext}, nachR{relais.kontext};
  tcp::socket quelle{k}, ziel{k}, nach{k};
  std::atomic<std::int64_t> ping{0};
  std::atomic<bool> fertig{false};
  std::unique_ptr<messung::Zeitbuch> buch = std::make_unique<messung::Zeitbuch>(Uhr::now());
  const Gestaltung* gestaltung = nullptr;  // the options, when a test sets some
};

TEST_F(Leitung, HaeltJedesStueckDieHalbeVerzoegerungZurueck) {
  ping = 200;
  starte();
  auto t = sende("abc");
  EXPECT_EQ(empfange(3), "abc");
  auto dauer = Uhr::now() - t;
  EXPECT_GE(dauer, 100ms);
  EXPECT_LT(dauer, 10s);
}

TEST_F(Leitung, EinWartenLaeuftMitDemAltenWertZuEnde) {
  ping = 100;
  // The second read is copied only after the writer has taken the first chunk
  // (one relay thread: the writer's turn is queued before the reader's next
  // read), so the new delay comes while "1" waits, however busy the machine is.
  beiKopie = [this](int n) {
    if (n == 2) ping = 4000;
  };
  starte();
  auto t1 = sende("1");
  ASSERT_TRUE(testhilfe::warteBis([] { return kopien == 1; }));
  auto t2 = sende("2");
  EXPECT_EQ(empfange(1), "1");
  auto erstes = Uhr::now() - t1;
  EXPECT_GE(erstes, 50ms);
  EXPECT_LT(erstes, 1900ms) << "the new delay must not stretch a wait already under way";
  EXPECT_EQ(empfange(1), "2");
  EXPECT_GE(Uhr::now() - t2, 2000ms);
}

TEST_F(Leitung, NachDemSenkenFolgenDieWartendenSofortInReihenfolge) {
  ping = 1000;
  beiKopie = [this](int n) {
    if (n == 2) ping = 0;  // after the writer has taken "eins " (see above)
  };
  starte();
  auto t = sende("eins ");
  ASSERT_TRUE(testhilfe::warteBis([] { return kopien == 1; }));
  sende("zwei ");
  ASSERT_TRUE(testhilfe::warteBis([] { return kopien == 2; }));
  sende("drei");
  EXPECT_EQ(empfange(14), "eins zwei drei");
  EXPECT_GE(Uhr::now() - t, 500ms);
}

TEST_F(Leitung, VorabStueckeKommenZuerst) {
  std::vector<stueck> vorab;
  vorab.push_back({Uhr::now(), {'A', 'B'}});
  vorab.push_back({Uhr::now(), {'C'}});
  ping = 100;
  starte(std::move(vorab));
  sende("DE");
  EXPECT_EQ(empfange(5), "ABCDE");
}

TEST_F(Leitung, EndeDerQuelleLiefertAllesUndSchliesstBeide) {
  ping = 100;
  starte();
  sende("eins");
  sende("zwei");
  sende("drei");
  quelle.shutdown(tcp::socket::shutdown_send);
  auto rest = testhilfe::liesBisEnde(ziel);
  EXPECT_EQ(std::string(rest.daten.begin(), rest.daten.end()), "einszweidrei");
  EXPECT_TRUE(rest.geschlossen);
  EXPECT_TRUE(testhilfe::liesBisEnde(quelle).geschlossen) << "von must be closed too";
  EXPECT_TRUE(testhilfe::warteBis([this] { return fertig.load(); }));
}

TEST_F(Leitung, SchreibfehlerBeendetDieRichtung) {
  starte();
  ziel.close();
  // Writes into the closed peer fail after at most a few chunks.
  for (int i = 0; i < 200 && !fertig; ++i) {
    boost::system::error_code egal;
    boost::asio::write(quelle, boost::asio::buffer(std::string(1000, 'x')), egal);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(testhilfe::warteBis([this] { return fertig.load(); }));
  EXPECT_TRUE(testhilfe::liesBisEnde(quelle).geschlossen);
}

TEST_F(Leitung, EinLeserVorVollerSchlangeWirdFreigegeben) {
  // The destination reads nothing: the writer blocks, the small queue fills,
  // and the reader waits for room. Closing the destination makes the write fail;
  // the pipe must still end, releasing the waiting reader.
  starte({}, 2);
  // Every buffer on the way is full: the writer hangs in its write and the
  // reader waits for room.
  ASSERT_TRUE(fuelle()) << "the pipe never filled up";
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fertig);
  ziel.close();
  EXPECT_TRUE(testhilfe::warteBis([this] { return fertig.load(); }));
}

TEST_F(Leitung, EinScheiternderLeserBeendetDieRichtungNachDemGeschlangten) {
  ping = 200;
  beiKopie = [](int n) {
    if (n == 2) throw std::bad_alloc();
  };
  starte();
  auto t = sende("eins");
  ASSERT_TRUE(testhilfe::warteBis([] { return kopien == 1; }));
  sende("zwei");  // read while "eins" still waits out its delay; its copy fails
  auto rest = testhilfe::liesBisEnde(ziel);
  EXPECT_EQ(std::string(rest.daten.begin(), rest.daten.end()), "eins") << "the queued chunk still goes";
  EXPECT_TRUE(rest.geschlossen) << "the writer must not wait for a reader that has gone";
  EXPECT_GE(Uhr::now() - t, 100ms);
  EXPECT_TRUE(testhilfe::liesBisEnde(quelle).geschlossen) << "von must be closed too";
  EXPECT_TRUE(testhilfe::warteBis([this] { return fertig.load(); }));
  EXPECT_EQ(kopien, 2);
}

TEST_F(Leitung, LangsamesZielVerliertUndVertauschtNichts) {
  starte({}, 4);
  Bytes daten(4 * 1024 * 1024);
  for (std::size_t i = 0; i < daten.size(); ++i) daten[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::thread sender([&] { testhilfe::sende(quelle, daten); });
  Bytes empfangen;
  while (empfangen.size() < daten.size()) {
    auto teil = testhilfe::lies(ziel, std::min<std::size_t>(100000, daten.size() - empfangen.size()));
    if (teil.empty()) break;
    empfangen.insert(empfangen.end(), teil.begin(), teil.end());
  }
  sender.join();
  EXPECT_TRUE(empfangen == daten);
}

// A relay thread that stalls while chunks are due: each of them goes out late,
// the one it waited for and those queued behind it, and each is counted with
// its lateness.
TEST_F(Leitung, JedesStueckZaehltAuchHinterEinemSpaetenFaden) {
  ping = 200;
  starte();
  for (const char* teil : {"a", "b", "c"}) {
    sende(teil);
    ASSERT_TRUE(testhilfe::warteBis([&] { return kopien == teil[0] - 'a' + 1; })) << teil;
  }
  // All three are read; now the thread stalls past their due times.
  halteRelais(400ms);
  EXPECT_EQ(empfange(3), "abc");
  ASSERT_TRUE(testhilfe::warteBis([&] { return verspaetungen().gesamt == 3; }))
      << "every chunk counts: " << verspaetungen().gesamt;
  // Each was due 100 ms after it was read at the latest, and the thread was
  // held for 400 ms from after the last read.
  EXPECT_GE(verspaetungen().Perzentil(1), 250'000);
}

// Bytes that arrive while the relay thread stalls are read late; they are
// due from when the kernel received them, so the stall shows as lateness
// rather than as a longer hold.
TEST_F(Leitung, EinSpaetesLesenZaehltVomEmpfangAn) {
  ping = 200;
  starte();
  halteRelais(250ms);
  const auto t = sende("x");
  EXPECT_EQ(empfange(1), "x");
  EXPECT_GE(Uhr::now() - t, 100ms) << "never before its due time";
  ASSERT_TRUE(testhilfe::warteBis([&] { return verspaetungen().gesamt == 1; }));
  // Received at t, due at t + 100 ms, read once the 250 ms are over.
  EXPECT_GE(verspaetungen().hoechste, 50'000);
}

// A lowered delay moves the chunks behind a waiting one up: they go out right
// after it, late by their own new due times, which is not the relay's doing.
TEST_F(Leitung, NachDemSenkenZaehltNurDasErste) {
  ping = 1000;
  beiKopie = [this](int n) {
    if (n == 2) ping = 0;  // after the writer has taken "eins " (see above)
  };
  starte();
  sende("eins ");
  ASSERT_TRUE(testhilfe::warteBis([] { return kopien == 1; }));
  sende("zwei");
  EXPECT_EQ(empfange(9), "eins zwei");
  ASSERT_TRUE(testhilfe::warteBis([&] { return verspaetungen().gesamt >= 1; }));
  EXPECT_EQ(verspaetungen().gesamt, 1u);
  EXPECT_LT(verspaetungen().hoechste, 400'000) << "the wait for \"eins\" ended in time";
}

// A receiver that reads nothing for a while holds the writer in its write:
// the chunks that fall due meanwhile wait for the receiver, not for the relay.
TEST_F(Leitung, EinLangsamerEmpfaengerZaehltNicht) {
  starte({}, 8);
  std::size_t gesendet = 0;
  ASSERT_TRUE(fuelle(&gesendet)) << "the pipe never filled up";
  std::this_thread::sleep_for(1500ms);
  std::size_t empfangen = 0;
  while (empfangen < gesendet) {
    const auto teil = testhilfe::lies(ziel, std::min<std::size_t>(1 << 20, gesendet - empfangen));
    ASSERT_FALSE(teil.empty());
    empfangen += teil.size();
  }
  const auto v = verspaetungen();
  EXPECT_GE(v.gesamt, 1u) << "the chunk whose write waited went out on time and counts";
  EXPECT_LT(v.hoechste, 750'000) << "the chunks behind the held write are the receiver's";
}

// Sends `anzahl` numbered 4-byte pieces `abstand` apart while a receiver
// notes when each arrived; gives each piece's one-way time and checks that
// every piece came, once, in order.
struct Durchlauf {
  std::vector<std::chrono::nanoseconds> dauer;  // arrival less sending, per piece
};

Durchlauf laufeDurch(tcp::socket& quelle, tcp::socket& ziel, std::uint32_t anzahl, std::chrono::milliseconds abstand) {
  std::vector<Uhr::time_point> ab(anzahl), an(anzahl);
  std::thread empfaenger([&] {
    std::vector<std::uint8_t> rest;
    for (std::uint32_t n = 0; n < anzahl;) {
      std::uint8_t puffer[4096];
      boost::system::error_code ec;
      const auto gelesen = ziel.read_some(boost::asio::buffer(puffer), ec);
      const auto jetzt = Uhr::now();
      if (ec) return;
      rest.insert(rest.end(), puffer, puffer + gelesen);
      for (; rest.size() >= 4; rest.erase(rest.begin(), rest.begin() + 4), ++n) {
        const std::uint32_t nummer = (std::uint32_t{rest[0]} << 24) | (rest[1] << 16) | (rest[2] << 8) | rest[3];
        EXPECT_EQ(nummer, n) << "every piece once, in order";
        an[n] = jetzt;
      }
    }
  });
  for (std::uint32_t i = 0; i < anzahl; ++i) {
    const std::uint8_t nummer[4] = {std::uint8_t(i >> 24), std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)};
    ab[i] = Uhr::now();
    boost::asio::write(quelle, boost::asio::buffer(nummer));
    std::this_thread::sleep_for(abstand);
  }
  empfaenger.join();
  Durchlauf d;
  for (std::uint32_t i = 0; i < anzahl; ++i) d.dauer.push_back(an[i] - ab[i]);
  return d;
}

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// With a wandering round trip every piece still goes out in order, none
// before the chosen delay, and the wandering spreads over its range.
TEST_F(Leitung, MitSchwankungInReihenfolgeUndNieVorDerVerzoegerung) {
  Gestaltung g(20270104);
  g.schwankung = 400;
  g.an = true;
  gestaltung = &g;
  ping = 100;
  starte();
  auto d = laufeDurch(quelle, ziel, 600, 10ms);
  for (std::size_t i = 0; i < d.dauer.size(); ++i) ASSERT_GE(d.dauer[i], 50ms) << "piece " << i;
  std::sort(d.dauer.begin(), d.dauer.end());
  const auto p = [&](double q) { return ms(d.dauer[static_cast<std::size_t>(q * double(d.dauer.size() - 1))]) - 50; };
  std::printf("one-way extra at J 400 ms over 6 s: p5 %.1f, p50 %.1f, p95 %.1f, max %.1f ms (at most 200)\n",
              p(0.05), p(0.5), p(0.95), ms(d.dauer.back()) - 50);
  EXPECT_LT(d.dauer.back(), 5s);
  EXPECT_GT(d.dauer.back() - d.dauer.front(), 20ms) << "the delay wanders";
}

// A freeze holds what falls due in it until its end, then releases it in
// order, every piece; the record counts from the freeze's end, so the wanted
// hold is no lateness.
TEST_F(Leitung, EinAussetzerHaeltUndGibtAllesInReihenfolgeFrei) {
  Gestaltung g(1);
  g.an = true;
  gestaltung = &g;
  ping = 0;
  starte();
  const auto ende = Uhr::now() + 600ms;
  g.haltBis = ende.time_since_epoch().count();
  auto d = laufeDurch(quelle, ziel, 40, 5ms);
  // The first pieces were sent about at the freeze's start.
  ASSERT_GE(d.dauer.front(), 400ms) << "held to the freeze's end";
  std::printf("freeze of 600 ms: the first piece took %.1f ms, the last (sent %.0f ms later) %.1f ms\n",
              ms(d.dauer.front()), 39 * 5.0, ms(d.dauer.back()));
  ASSERT_TRUE(testhilfe::warteBis([&] { return verspaetungen().gesamt >= 1; }));
  std::printf("the record: %llu writes, the latest %lld µs late\n", (unsigned long long)verspaetungen().gesamt,
              (long long)verspaetungen().hoechste);
  EXPECT_LT(verspaetungen().Perzentil(50), 100'000) << "the freeze itself is no lateness";
}

}  // namespace
}  // namespace lagomat
