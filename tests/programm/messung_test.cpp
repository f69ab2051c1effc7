// What the running program measures for the page (/messung): nothing while
// no relay runs; while one relays at 100 ms, the chunks that waited, their
// lateness, the server's round trip and the game's ping per second; refused
// like every route for a foreign page; and no status answer, so it keeps no
// program alive.
#include <gtest/gtest.h>

#include <iostream>

#include <boost/json.hpp>

#include "hilfen/programm.hpp"
#include "hilfen/strecke.hpp"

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
  EXPECT_LE(stuecke, gesendet) << "only chunks that waited are counted, each once";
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
