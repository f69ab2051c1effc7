// What the running program measures for the page (/messung): nothing while
// no relay runs; while one relays at 100 ms, the chunks that waited, their
// lateness, the server's round trip and the game's ping per second; refused
// like every route for a foreign page; and no status answer, so it keeps no
// program alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>

#include <boost/json.hpp>

#include "hilfen/programm.hpp"
#include "hilfen/strecke.hpp"
#include "plattform/plattform.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::Uhr;

struct Messung : ::testing::Test {
  testhilfe::HttpAntwort messung(const std::string& methode = "GET") const {
    return api.rufe("/messung", "", methode);
  }

  Programm programm{{"-keinfenster", "-ui", "0"}};
  const testhilfe::Steuerclient& api = programm.steuerung();
  boost::asio::io_context k;
};

TEST_F(Messung, OhneRelaisNurDassKeinesLaeuft) {
  for (const std::string methode : {"GET", "POST"}) {
    auto a = messung(methode);
    EXPECT_EQ(a.status, 200) << methode;
    EXPECT_EQ(a.kopf["content-type"], "application/json");
    EXPECT_EQ(a.body, "{\"laeuft\":false}\n");
  }
}

TEST_F(Messung, EineFremdeSeiteBekommtKeineZahlen) {
  testhilfe::Strecke strecke(api, k, 100);
  ASSERT_TRUE(strecke.laeuft()) << strecke.startAntwort;
  const auto eigen = "Host: 127.0.0.1:" + std::to_string(api.port());
  for (const std::vector<std::string>& kopf :
       {std::vector<std::string>{"Host: evil.example"},
        std::vector<std::string>{eigen, "Origin: http://127.0.0.1:1"}}) {
    auto a = testhilfe::http(api.port(), "GET", "/messung", "", kopf);
    EXPECT_EQ(a.status, 403) << kopf[0];
    EXPECT_EQ(a.body, "verboten\n");
  }
}

// Traffic both ways for about 2.5 s at 100 ms, then the figures: every chunk
// waited 50 ms, so each is counted; the percentiles are ordered; the round
// trip is known; the seconds since the start show the game's ping, no less
// than the delay, and the seconds before it none. The status document stays
// byte for byte what it was.
TEST_F(Messung, BeimLeitenMitHundertMillisekunden) {
  const auto beginn = Uhr::now();
  testhilfe::Strecke strecke(api, k, 100);
  ASSERT_TRUE(strecke.laeuft()) << strecke.startAntwort;
  auto [c, s] = strecke.verbindeMitErstemFrame();
  int gesendet = 1;  // the first frame
  for (int i = 0; i < 25; ++i) {
    testhilfe::sende(c, std::string("c"));
    testhilfe::sende(s, std::string("s"));
    gesendet += 2;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(testhilfe::lies(s, 25).size(), 25u);
  EXPECT_EQ(testhilfe::lies(c, 25).size(), 25u);
  const auto sekunden = std::chrono::duration_cast<std::chrono::seconds>(Uhr::now() - beginn).count();

  auto a = messung();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf["content-type"], "application/json");
  ASSERT_FALSE(a.body.empty());
  EXPECT_EQ(a.body.back(), '\n');
  std::cout << a.body;
  const auto doc = boost::json::parse(a.body).as_object();
  std::vector<std::string> namen;
  for (const auto& m : doc) namen.emplace_back(m.key());
  EXPECT_EQ(namen, (std::vector<std::string>{"laeuft", "server", "stuecke", "verlauf", "verspaetung"}));
  EXPECT_EQ(doc.at("laeuft"), true);
  ASSERT_TRUE(doc.at("server").is_int64()) << "the round trip is known once a connection is made";
  EXPECT_GE(doc.at("server").as_int64(), 0);
  const auto stuecke = doc.at("stuecke").as_int64();
  EXPECT_GE(stuecke, 1);
  EXPECT_LE(stuecke, gesendet) << "each chunk is counted once";
  const auto& v = doc.at("verspaetung").as_object();
  EXPECT_LE(0, v.at("p50").as_int64());
  EXPECT_LE(v.at("p50").as_int64(), v.at("p99").as_int64());
  EXPECT_LE(v.at("p99").as_int64(), v.at("max").as_int64());

  const auto& verlauf = doc.at("verlauf").as_array();
  ASSERT_EQ(verlauf.size(), 60u);
  int bekannt = 0;
  for (std::size_t i = 0; i < verlauf.size(); ++i) {
    if (verlauf[i].is_null()) continue;
    ++bekannt;
    EXPECT_GE(verlauf[i].as_int64(), 100'000) << "second " << i << ": the game's ping includes the delay";
    EXPECT_GE(static_cast<std::int64_t>(i), 60 - 2 - sekunden) << "second " << i << " lies before the start";
  }
  EXPECT_GE(bekannt, 1) << "the seconds with a connection open show a ping";

  const auto ziel = "127.0.0.1:" + std::to_string(strecke.serverPort());
  EXPECT_EQ(api.status().body,
            "{\"einst\":" + strecke.koerper(100) +
                ",\"laeuft\":true,\"letzte\":\"Minecraft verbunden, Server antwortet\","
                "\"meldung\":\"Bereit – leitet an " + ziel + " weiter\",\"verbindungen\":1,\"versuche\":1}\n");
}

// The options through HTTP while a relay runs: /messung names what is on,
// its members in ascending order of their keys, and "Aussetzer jetzt" shows
// as a freeze that holds at once.
TEST_F(Messung, OptionenUndAussetzerJetzt) {
  testhilfe::Strecke strecke(api, k, 100);
  ASSERT_TRUE(strecke.laeuft()) << strecke.startAntwort;
  auto a = api.rufe("/erweitert", R"({"schwankung":200,"aussetzerDauer":3000})");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find(R"("ping":100,"schwankung":200,"aussetzerDauer":3000},"laeuft":true,)"), std::string::npos)
      << a.body;

  auto doc = boost::json::parse(messung().body).as_object();
  std::vector<std::string> namen;
  for (const auto& m : doc) namen.emplace_back(m.key());
  EXPECT_EQ(namen, (std::vector<std::string>{"aussetzer", "laeuft", "schwankung", "server", "stuecke", "verlauf",
                                             "verspaetung", "zusatz"}));
  EXPECT_EQ(doc.at("aussetzer"), false);
  EXPECT_EQ(doc.at("schwankung"), 200'000);
  EXPECT_EQ(doc.at("zusatz"), 100'000);

  EXPECT_EQ(api.rufe("/aussetzer", "{}").body, api.status().body);
  doc = boost::json::parse(messung().body).as_object();
  EXPECT_EQ(doc.at("aussetzer"), true);
}

// A stream from the client, 4 bytes about every millisecond at 100 ms, while
// the program is held up as a busy machine holds it: stopped for 20 ms every
// half second (SIGSTOP and SIGCONT, 16 times), or sharing one CPU with a
// busy loop. The receiving end measures each 4 bytes' lateness: arrival less
// sending less 50 ms. What /messung reports is the relay's share of that,
// never more than the receiver saw; with the stops it cannot miss them: the
// chunks due during a stop go out when it ends, up to 20 ms late.
struct Last {
  std::string name;
  bool anhalten;     // SIGSTOP for 20 ms every 0.5 s, 16 times
  bool geteilteCpu;  // the program pinned to one CPU beside a busy loop
};

void PrintTo(const Last& l, std::ostream* aus) { *aus << l.name; }

// Pins every thread of process `pid` to `cpu`.
void binde(pid_t pid, int cpu) {
  cpu_set_t menge;
  CPU_ZERO(&menge);
  CPU_SET(cpu, &menge);
  for (const auto& faden : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    sched_setaffinity(std::stoi(faden.path().filename().string()), sizeof menge, &menge);
}

// The `p`-th percentile (rank rule) of `werte`, sorted.
std::int64_t perzentil(const std::vector<std::int64_t>& werte, double p) {
  if (werte.empty()) return 0;
  const auto rang = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(werte.size())));
  return werte[std::clamp<std::size_t>(rang, 1, werte.size()) - 1];
}

class UnterLast : public Messung, public ::testing::WithParamInterface<Last> {};

TEST_P(UnterLast, ZeigtWasDerEmpfaengerSieht) {
  const auto& last = GetParam();
  testhilfe::Strecke strecke(api, k, 100);
  ASSERT_TRUE(strecke.laeuft()) << strecke.startAntwort;
  auto [c, s] = strecke.verbindeMitErstemFrame();
  constexpr std::uint32_t anzahl = 8000;
  std::vector<Uhr::time_point> ab(anzahl), an(anzahl);
  std::atomic<bool> fertig{false};
  std::atomic<std::uint32_t> empfangen{0};  // 4-byte pieces the receiver has noted

  // The receiver notes when each 4 bytes were read, and when its kernel
  // received them: the part of the lateness that lies in its own wake-up.
  std::vector<Uhr::time_point> kern(anzahl);
  std::vector<std::uint32_t> lesung(anzahl);  // which of the receiver's reads took each 4 bytes
  std::uint32_t lesungen = 0;
  const auto wandAb = std::chrono::system_clock::now().time_since_epoch() - Uhr::now().time_since_epoch();
  std::thread empfaenger([&, &s = s] {
    const auto fd = static_cast<std::uintptr_t>(s.native_handle());
    lagomat::plattform::StempleEmpfang(fd);
    std::vector<std::uint8_t> rest;
    std::uint32_t n = 0;
    while (n < anzahl) {
      std::uint8_t puffer[4096];
      boost::system::error_code ec;
      s.wait(boost::asio::socket_base::wait_read, ec);
      const auto e = lagomat::plattform::Empfange(fd, puffer, sizeof puffer);
      const auto jetzt = Uhr::now();
      if (ec || e.ende || (e.fehler && e.fehler != EAGAIN)) return;
      const auto gestempelt = e.wandNs ? Uhr::time_point(std::chrono::nanoseconds(*e.wandNs) - wandAb) : jetzt;
      rest.insert(rest.end(), puffer, puffer + e.n);
      for (; rest.size() >= 4; rest.erase(rest.begin(), rest.begin() + 4), ++n) {
        an[n] = jetzt;
        kern[n] = gestempelt;
        lesung[n] = lesungen;
      }
      ++lesungen;
      empfangen.store(n, std::memory_order_release);
    }
  });
  std::thread stoerer([&] {
    if (last.geteilteCpu) {
      cpu_set_t erlaubt;
      sched_getaffinity(0, sizeof erlaubt, &erlaubt);
      int cpu = 0;
      for (int i = 0; i < CPU_SETSIZE; ++i) if (CPU_ISSET(i, &erlaubt)) cpu = i;
      binde(programm.pid(), cpu);
      cpu_set_t eine;
      CPU_ZERO(&eine);
      CPU_SET(cpu, &eine);
      sched_setaffinity(0, sizeof eine, &eine);
      while (!fertig.load(std::memory_order_relaxed)) {
      }
    }
    for (int i = 0; last.anhalten && i < 16 && !fertig; ++i) {
      std::this_thread::sleep_for(480ms);
      kill(programm.pid(), SIGSTOP);
      std::this_thread::sleep_for(20ms);
      kill(programm.pid(), SIGCONT);
    }
  });
  for (std::uint32_t i = 0; i < anzahl; ++i) {
    const std::uint8_t nummer[4] = {std::uint8_t(i >> 24), std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)};
    ab[i] = Uhr::now();
    boost::asio::write(c, boost::asio::buffer(nummer));
    std::this_thread::sleep_for(1ms);
  }
  // The stops are over by now (16 × 0.5 s is less than the stream); a slow
  // receiver gets 20 s more.
  for (auto bis = Uhr::now() + 20s; empfangen.load(std::memory_order_acquire) < anzahl && Uhr::now() < bis;)
    std::this_thread::sleep_for(10ms);
  fertig = true;
  stoerer.join();
  kill(programm.pid(), SIGCONT);
  s.shutdown(boost::asio::ip::tcp::socket::shutdown_both);
  empfaenger.join();
  ASSERT_EQ(empfangen.load(), anzahl) << "the stream did not arrive whole";

  std::vector<std::int64_t> wahr, imKern;
  for (std::uint32_t i = 0; i < anzahl; ++i) {
    wahr.push_back(std::chrono::duration_cast<std::chrono::microseconds>(an[i] - ab[i] - 50ms).count());
    imKern.push_back(std::chrono::duration_cast<std::chrono::microseconds>(kern[i] - ab[i] - 50ms).count());
  }
  // Measured from the last bytes of each of the receiver's reads: bytes that
  // the relay's kernel gathered while its reader was held up go out as one
  // chunk, due from its last bytes, and arrive in one read, so this leaves
  // out their longer hold (and, where one read took several chunks, some of
  // the relay's own lateness too).
  std::vector<std::int64_t> jeLesung;
  for (std::uint32_t i = 0, j = 0; i < anzahl; i = j) {
    for (j = i; j < anzahl && lesung[j] == lesung[i]; ++j) {
    }
    jeLesung.push_back(std::chrono::duration_cast<std::chrono::microseconds>(kern[i] - ab[j - 1] - 50ms).count());
  }
  std::sort(wahr.begin(), wahr.end());
  std::sort(imKern.begin(), imKern.end());
  std::sort(jeLesung.begin(), jeLesung.end());
  const auto ueber2ms = std::count_if(wahr.begin(), wahr.end(), [](auto w) { return w > 2000; });
  const auto doc = boost::json::parse(messung().body).as_object();
  const auto& v = doc.at("verspaetung").as_object();
  const auto p50 = v.at("p50").as_int64(), p99 = v.at("p99").as_int64(), max = v.at("max").as_int64();
  std::printf("%s: receiver p50 %lld µs, p99 %lld µs, max %lld µs, %.1f %% over 2 ms of %u; "
              "by its kernel's stamps p50 %lld µs, p99 %lld µs, max %lld µs; "
              "per read from its last bytes p99 %lld µs of %zu reads; "
              "/messung p50 %lld µs, p99 %lld µs, max %lld µs of %lld chunks\n",
              last.name.c_str(), (long long)perzentil(wahr, 50), (long long)perzentil(wahr, 99),
              (long long)wahr.back(), 100.0 * ueber2ms / anzahl, anzahl, (long long)perzentil(imKern, 50),
              (long long)perzentil(imKern, 99), (long long)imKern.back(), (long long)perzentil(jeLesung, 99),
              jeLesung.size(), (long long)p50, (long long)p99,
              (long long)max, (long long)doc.at("stuecke").as_int64());
  // Each chunk's lateness is that of its last bytes at the receiver or less:
  // they were due no earlier than sent plus 50 ms, and written before they arrived.
  EXPECT_LE(max, wahr.back() + 1000) << "the relay claims more lateness than the receiver saw";
  if (last.anhalten) {
    EXPECT_GE(max, 15'000) << "a chunk due at the start of a 20 ms stop goes out at its end";
    EXPECT_GE(p99, 5'000) << "more than 1 % of the chunks fall due during the stops";
  }
}

INSTANTIATE_TEST_SUITE_P(Messung, UnterLast,
                         ::testing::Values(Last{"Angehalten", true, false}, Last{"GeteilteCpu", false, true}),
                         [](const auto& info) { return info.param.name; });

// After /ende, /messung asked again and again keeps nothing alive: the
// program ends 3 s later with 0.
TEST_F(Messung, HaeltKeinProgrammAmLeben) {
  testhilfe::Strecke strecke(api, k, 100);
  ASSERT_TRUE(strecke.laeuft()) << strecke.startAntwort;
  const auto t = Uhr::now();
  EXPECT_EQ(api.ende().status, 204);
  std::optional<int> code;
  while (!code && Uhr::now() - t < 20s) {
    try {
      const auto a = messung();
      EXPECT_NE(a.body.find(R"("laeuft":true)"), std::string::npos) << a.body;
    } catch (const std::exception&) {
      // The program ended between the last look and this request.
    }
    code = programm.ende(300ms);
  }
  ASSERT_TRUE(code) << "the program outlived its /ende";
  EXPECT_EQ(*code, 0);
  EXPECT_GE(Uhr::now() - t, 3s) << "not before the watchdog's wait";
}

}  // namespace
