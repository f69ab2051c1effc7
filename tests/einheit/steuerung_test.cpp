// The control API in-process: what each path answers, what it changes and
// saves, and that the access guard stands in front of every path. Requests go
// straight to `beantworte`; a relay thread of its own lets /start really listen.
#include <gtest/gtest.h>

#include <atomic>
#include <array>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "hilfen/frist.hpp"
#include "hilfen/netz.hpp"
#include "hilfen/steuerclient.hpp"
#include "steuerung/api.hpp"
#include "steuerung/einstellungen.hpp"
#include "steuerung/json.hpp"

namespace lagomat {
namespace {

using namespace std::chrono_literals;
using testhilfe::tcp;
using Kopf = decltype(Antwort::kopf);

const std::string eigen = "127.0.0.1:4711";  // the listener address the guard compares with
const Kopf kopfJson{{"Content-Type", "application/json"}};
const Kopf kopfSeite{{"Content-Type", "text/html; charset=utf-8"}};
const Kopf kopfVerboten{{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};

// Settings as one JSON object: a /start body, the "einst" of the status
// document and the record that `speichere` receives all read alike.
std::string einst(const std::string& server, std::int64_t port, std::int64_t ping) {
  return testhilfe::startKoerper(server, port, ping);
}

const std::string standard = einst("mc.hypixel.net", 25565, 100);

// `e` (a JSON object) with `zusatz` ("," and members) before its closing brace.
std::string mit(const std::string& e, const std::string& zusatz) {
  return e.substr(0, e.size() - 1) + zusatz + "}";
}

// What /messung shows of the options: each figure none while it is absent.
struct Optionenbild {
  bool aussetzer = false;
  std::optional<std::int64_t> schwankung, ziel, zusatz;
};

using testhilfe::dokumentAus;
using testhilfe::dokumentLaeuft;

bool lauscht(std::uint16_t port) {
  boost::asio::io_context k;
  tcp::socket s(k);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// A `Steuerung` with the built-in settings, recording what it saves and
// whether it ends the program. Its handlers and exit watchdogs run on a
// control thread of their own.
class Api : public ::testing::Test {
 protected:
  Api() {
    steuerung = std::make_shared<Steuerung>(
        steuer.kontext.get_executor(),
        Steuerung::Anschluesse{{relais.kontext.get_executor()},
                               langsam.get_executor(),
                               eigen,
                               std::chrono::steady_clock::now(),
                               [this](const Einstellungen& e) { gespeichert.push_back(Kodiere(e)); },
                               [this](int code) {
                                 endeCode = code;
                                 endeZeit = std::chrono::steady_clock::now();
                                 ++beendet;
                               },
                               endeFrist,
                               [this](std::string_view server, std::int64_t port, std::int64_t ping) {
                                 if (vorStart) vorStart();
                                 return Starte(relais.kontext.get_executor(), server, port, ping);
                               },
                               lesen.get_executor(),
                               [this] {
                                 ++gelesen;
                                 if (vorListe) vorListe();
                                 return gespeicherteServer;
                               },
                               listenFrist},
        StandardEinstellungen());
  }

  // Sends one request without waiting for its answer.
  std::future<Antwort> schicke(Anfrage a) {
    return boost::asio::co_spawn(steuer.kontext, steuerung->Beantworte(std::move(a)),
                                 boost::asio::use_future);
  }
  Antwort frage(Anfrage a) { return schicke(std::move(a)).get(); }

  // A request with the listener's own host, no Origin and no Sec-Fetch-Site,
  // as a command-line client sends it.
  static Anfrage eigene(const std::string& pfad, const std::string& body = "") {
    return {pfad, eigen, "", body, std::nullopt};
  }
  Antwort rufe(const std::string& pfad, const std::string& body = "") { return frage(eigene(pfad, body)); }
  std::string status() { return rufe("/status").body; }

  Optionenbild optionen() {
    const auto text = rufe("/messung").body;
    constexpr std::int64_t fehlt = std::numeric_limits<std::int64_t>::min();
    bool laeuft = false;
    std::int64_t schwankung = fehlt, ziel = fehlt, zusatz = fehlt;
    Optionenbild b;
    const std::array<json::Feld, 5> felder{{{"aussetzer", &b.aussetzer},
                                            {"laeuft", &laeuft},
                                            {"schwankung", &schwankung},
                                            {"ziel", &ziel},
                                            {"zusatz", &zusatz}}};
    EXPECT_EQ(json::LiesAnfrage(text, felder), "") << text;
    EXPECT_TRUE(laeuft) << text;
    auto wert = [](std::int64_t w) { return w == fehlt ? std::nullopt : std::optional(w); };
    b.schwankung = wert(schwankung);
    b.ziel = wert(ziel);
    b.zusatz = wert(zusatz);
    return b;
  }

  // Starts the relay with the delay 100 on a free port towards a closed
  // loopback port, and forgets that save.
  struct Gestartet {
    std::string ziel;
    std::uint16_t port;
  };
  Gestartet starteRelais() {
    const Gestartet g{"127.0.0.1:" + std::to_string(testhilfe::freierPort()), testhilfe::freierPort()};
    const auto e = einst(g.ziel, g.port, 100);
    EXPECT_EQ(rufe("/start", e).body, dokumentLaeuft(e, g.ziel));
    gespeichert.clear();
    return g;
  }

  // The relay thread is through with the control side's executor once it has
  // run one more handler: Stopp's last step there hands its result back to
  // the control thread, which may end before that step has returned.
  void TearDown() override {
    rufe("/stopp");
    boost::asio::post(relais.kontext, boost::asio::use_future).get();
  }

  static constexpr auto endeFrist = 200ms;  // the exit watchdog's wait in these tests
  static constexpr auto listenFrist = 300ms;  // how long /serverliste waits for the list

  testhilfe::Faden relais;  // first, so that it outlives the Steuerung and its relay
  std::vector<std::string> gespeichert;  // each record `speichere` received, as JSON
  std::atomic<int> beendet{0};           // calls of `beende`, which a watchdog makes
  std::atomic<int> endeCode{-1};         // the code of the last one
  std::atomic<std::chrono::steady_clock::time_point> endeZeit{};  // and when it came
  std::function<void()> vorStart;        // runs in each start before the relay starts
  std::vector<serverliste::Gespeichert> gespeicherteServer;  // what the saved lists give
  std::function<void()> vorListe;        // runs in each reading of them, on its thread
  std::atomic<int> gelesen{0};           // and how often they were read
  std::shared_ptr<Steuerung> steuerung;
  // After the Steuerung, so that it ends first: with it end the exit
  // watchdogs that hold the Steuerung.
  testhilfe::Faden steuer;
  // Last, so that it ends first of all: its thread may still be on its way
  // back from handing a result to `steuer`.
  boost::asio::thread_pool langsam{1};
  // Before everything that its reading uses ends: it waits for that reading.
  boost::asio::thread_pool lesen{1};
};

// A table row's name for the test's name.
template <class Fall>
std::string name(const ::testing::TestParamInfo<Fall>& info) {
  return info.param.name;
}

// A row shown by its name, in failure messages and the test list.
template <class Fall>
void zeige(const Fall& f, std::ostream* aus) {
  *aus << f.name;
}

TEST_F(Api, StatusdokumenteVorUndNachStartUndStopp) {
  auto a = rufe("/status");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf, kopfJson);
  EXPECT_EQ(a.body, dokumentAus(standard));
  EXPECT_EQ(rufe("/stopp").body, dokumentAus(standard)) << "a stop with no relay changes nothing";

  const auto relaisPort = testhilfe::freierPort();
  const auto ziel = "127.0.0.1:" + std::to_string(testhilfe::freierPort());
  const auto e = einst(ziel, relaisPort, 100);
  auto start = rufe("/start", e);
  EXPECT_EQ(start.status, 200);
  EXPECT_EQ(start.kopf, kopfJson);
  EXPECT_EQ(start.body, dokumentLaeuft(e, ziel));
  EXPECT_EQ(gespeichert, std::vector{e});
  EXPECT_TRUE(lauscht(relaisPort)) << "the relay listens on the posted port";

  auto stopp = rufe("/stopp");
  EXPECT_EQ(stopp.kopf, kopfJson);
  EXPECT_EQ(stopp.body, dokumentAus(e));
  EXPECT_FALSE(lauscht(relaisPort)) << "a stopped relay listens no more";
  EXPECT_EQ(gespeichert.size(), 1u) << "neither a status nor a stop saves";
  EXPECT_EQ(beendet, 0);
}

TEST_F(Api, LeererStartWirdAngenommenUndGespeichert) {
  const auto leer = einst("", 0, 0);
  EXPECT_EQ(rufe("/start", "{}").body, dokumentLaeuft(leer, ":25565"));
  EXPECT_EQ(gespeichert, std::vector{leer});
}

TEST_F(Api, StartWaehrendEinerLaeuftAendertUndSpeichertNichts) {
  const auto e = einst("127.0.0.1:1", 0, 5);
  const auto laufend = rufe("/start", e).body;
  ASSERT_EQ(laufend, dokumentLaeuft(e, "127.0.0.1:1"));
  ASSERT_EQ(gespeichert, std::vector{e});
  for (const auto& body : {einst("127.0.0.1:2", 0, 6), einst("127.0.0.1:1", 1, 1), std::string("{}")}) {
    SCOPED_TRACE(body);
    auto a = rufe("/start", body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, laufend);
    EXPECT_EQ(gespeichert, std::vector{e}) << "nothing more is saved";
  }
}

// A start whose local port is taken fails, but what was entered is kept and
// saved, and its message outlasts a stop.
TEST_F(Api, BelegterPortWirdGemeldetGespeichertUndBleibtNachStopp) {
  boost::asio::io_context k;
  auto belegt = testhilfe::lauscher(k);
  const auto p = belegt.local_endpoint().port();
  const auto e = einst("127.0.0.1:1", p, 50);
  const auto fehlschlag = dokumentAus(e, "Fehler: Port " + std::to_string(p) + " ist schon belegt");
  EXPECT_EQ(rufe("/start", e).body, fehlschlag);
  EXPECT_EQ(gespeichert, std::vector{e});
  EXPECT_EQ(rufe("/stopp").body, fehlschlag);
  EXPECT_EQ(gespeichert.size(), 1u);
}

struct PingFall {
  std::string name, body;
  std::optional<std::int64_t> neu;  // the delay taken; none when the body is ignored
};

void PrintTo(const PingFall& f, std::ostream* aus) { zeige(f, aus); }

class PingWerte : public Api, public ::testing::WithParamInterface<PingFall> {};

TEST_P(PingWerte, NurGueltigeWerteAendernUndWerdenGespeichert) {
  const auto& f = GetParam();
  const auto vorher = status();
  auto a = rufe("/ping", f.body);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf, kopfJson);
  if (f.neu) {
    const auto e = einst("mc.hypixel.net", 25565, *f.neu);
    EXPECT_EQ(a.body, dokumentAus(e));
    EXPECT_EQ(gespeichert, std::vector{e});
  } else {
    EXPECT_EQ(a.body, vorher);
    EXPECT_TRUE(gespeichert.empty());
  }
  EXPECT_EQ(status(), a.body) << "the answer shows the state that stays";
}

// The built-in delay is 100, which no row takes.
INSTANTIATE_TEST_SUITE_P(Api, PingWerte,
                         ::testing::Values(PingFall{"Untergrenze", R"({"Ping":0})", 0},
                                           PingFall{"Obergrenze", R"({"Ping":10000})", 10000},
                                           PingFall{"Negativ", R"({"Ping":-1})", std::nullopt},
                                           PingFall{"UeberDerObergrenze", R"({"Ping":10001})", std::nullopt},
                                           PingFall{"KleinGeschrieben", R"({"ping":250})", 250},
                                           PingFall{"AlsText", R"({"Ping":"300"})", std::nullopt},
                                           PingFall{"LeeresObjekt", "{}", 0},
                                           PingFall{"JsonNull", "null", 0},
                                           PingFall{"OhneKoerper", "", std::nullopt}),
                         name<PingFall>);

struct Koerper {
  std::string name, body;
};

void PrintTo(const Koerper& f, std::ostream* aus) { zeige(f, aus); }

class UnbrauchbarerStart : public Api, public ::testing::WithParamInterface<Koerper> {};

TEST_P(UnbrauchbarerStart, AendertUndSpeichertNichts) {
  const auto vorher = status();
  auto a = rufe("/start", GetParam().body);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf, kopfJson);
  EXPECT_EQ(a.body, vorher);
  EXPECT_TRUE(gespeichert.empty());
}

// "OhneKoerper" is also a GET of /start: a request carries no method to the API.
INSTANTIATE_TEST_SUITE_P(Api, UnbrauchbarerStart,
                         ::testing::Values(Koerper{"OhneKoerper", ""},
                                           Koerper{"Array", "[]"},
                                           Koerper{"PortAlsText", R"({"port":"25566"})"},
                                           Koerper{"PortMitBruch", R"({"port":25566.0})"},
                                           Koerper{"PingMitExponent", R"({"ping":1e3})"},
                                           Koerper{"ServerAlsZahl", R"({"server":5})"},
                                           Koerper{"PortJenseitsVon64Bit", R"({"port":9223372036854775808})"},
                                           Koerper{"Abgebrochen", "{\"server\":"}),
                         name<Koerper>);

// Members of the options that no request takes: of the wrong type or out of
// range, each beside members that would be taken.
const std::vector<Koerper> ungueltigeOptionen{
    {"ZielAlsZahl", R"("ziel":1)"},
    {"ZielAlsText", R"("ziel":"true")"},
    {"ZielAlsArray", R"("ziel":[true])"},
    {"SchwankungAlsWahrheit", R"("schwankung":true)"},
    {"SchwankungMitBruch", R"("schwankung":10.5)"},
    {"SchwankungAlsText", R"("schwankung":"10")"},
    {"SchwankungNegativ", R"("schwankung":-1)"},
    {"SchwankungUeber500", R"("schwankung":501)"},
    {"SchwankungGrossGeschriebenUeber500", R"("SCHWANKUNG":501)"},
    {"SchwankungJenseitsVon64Bit", R"("schwankung":9223372036854775808)"},
    {"SchwankungGroessteZahl", R"("schwankung":9223372036854775807)"},
    {"AussetzerAlleUnterFuenf", R"("aussetzerAlle":4)"},
    {"AussetzerAlleNegativ", R"("aussetzerAlle":-5)"},
    {"AussetzerAlleUeber300", R"("aussetzerAlle":301)"},
    {"AussetzerAlleAlsWahrheit", R"("aussetzerAlle":false)"},
    {"AussetzerDauerNull", R"("aussetzerDauer":0)"},
    {"AussetzerDauerUnter100", R"("aussetzerDauer":99)"},
    {"AussetzerDauerUeber5000", R"("aussetzerDauer":5001)"},
    {"AussetzerDauerAlsText", R"("aussetzerDauer":"1000")"},
    {"AussetzerDauerKleinsteZahl", R"("aussetzerDauer":-9223372036854775808)"},
};

// Each bad member in a start body that would otherwise start a relay.
std::vector<Koerper> startsMitUngueltigerOption() {
  std::vector<Koerper> faelle;
  for (const auto& o : ungueltigeOptionen)
    faelle.push_back({o.name, mit(einst("127.0.0.1:1", 0, 5), R"(,"ziel":true,)" + o.body)});
  return faelle;
}

INSTANTIATE_TEST_SUITE_P(Optionen, UnbrauchbarerStart, ::testing::ValuesIn(startsMitUngueltigerOption()),
                         name<Koerper>);

// A relay runs with Schwankung 100; a request to /erweitert that cannot be
// read or holds a bad member changes nothing: neither the settings, nor the
// file, nor what the relay does.
class UnbrauchbareErweiterung : public Api, public ::testing::WithParamInterface<Koerper> {};

TEST_P(UnbrauchbareErweiterung, AendertUndSpeichertNichts) {
  starteRelais();
  rufe("/erweitert", R"({"schwankung":100})");
  gespeichert.clear();
  const auto vorher = status();
  auto a = rufe("/erweitert", GetParam().body);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf, kopfJson);
  EXPECT_EQ(a.body, vorher);
  EXPECT_TRUE(gespeichert.empty());
  const auto o = optionen();
  EXPECT_EQ(o.schwankung, 100'000);
  EXPECT_EQ(o.ziel, std::nullopt);
}

// The bad member first, then one that would be taken.
std::vector<Koerper> erweiterungenMitUngueltigerOption() {
  std::vector<Koerper> faelle{{"OhneKoerper", ""},
                              {"Array", R"([{"ziel":true}])"},
                              {"Zahl", "5"},
                              {"Abgebrochen", R"({"ziel":true,"schwankung":)"},
                              {"OhneSchluss", R"({"ziel":true)"}};
  for (const auto& o : ungueltigeOptionen) faelle.push_back({o.name, "{" + o.body + R"(,"ziel":true})"});
  return faelle;
}

INSTANTIATE_TEST_SUITE_P(Api, UnbrauchbareErweiterung, ::testing::ValuesIn(erweiterungenMitUngueltigerOption()),
                         name<Koerper>);

// What /erweitert takes, with a relay running at 100 ms: the members given
// replace theirs, the others keep their value; the settings are saved and
// shown with each option that differs from its default, in a fixed order; the
// relay takes them at once.
struct Erweiterung {
  std::string name, vorher, body;  // `vorher`: an /erweitert sent first, unless empty
  std::string einstZusatz;         // the members after "ping" in "einst" and the file
  std::optional<std::int64_t> schwankung, ziel;  // what /messung shows then (µs)
};

void PrintTo(const Erweiterung& f, std::ostream* aus) { zeige(f, aus); }

class GueltigeErweiterung : public Api, public ::testing::WithParamInterface<Erweiterung> {};

TEST_P(GueltigeErweiterung, WirdGespeichertGezeigtUndVomRelaisGenommen) {
  const auto& f = GetParam();
  const auto g = starteRelais();
  if (!f.vorher.empty()) rufe("/erweitert", f.vorher);
  gespeichert.clear();
  auto a = rufe("/erweitert", f.body);
  const auto e = mit(einst(g.ziel, g.port, 100), f.einstZusatz);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, dokumentLaeuft(e, g.ziel));
  EXPECT_EQ(gespeichert, std::vector{e});
  EXPECT_EQ(status(), a.body);
  const auto o = optionen();
  EXPECT_EQ(o.schwankung, f.schwankung);
  EXPECT_EQ(o.ziel, f.ziel);
  // The delay, or in Ziel mode the whole target while no round trip is known.
  const bool an = f.schwankung || f.ziel;
  EXPECT_EQ(o.zusatz, an ? std::optional<std::int64_t>(100'000) : std::nullopt);
}

constexpr std::optional<std::int64_t> keine;

INSTANTIATE_TEST_SUITE_P(
    Api, GueltigeErweiterung,
    ::testing::Values(
        Erweiterung{"Ziel", "", R"({"ziel":true})", R"(,"ziel":true)", 0, 100'000},
        Erweiterung{"SchwankungObergrenze", "", R"({"schwankung":500})", R"(,"schwankung":500)", 500'000, keine},
        Erweiterung{"AussetzerObergrenzen", "", R"({"aussetzerAlle":300,"aussetzerDauer":5000})",
                    R"(,"aussetzerAlle":300,"aussetzerDauer":5000)", 0, keine},
        Erweiterung{"AussetzerAlleFuenf", "", R"({"aussetzerAlle":5})", R"(,"aussetzerAlle":5)", 0, keine},
        // A freeze's length alone turns nothing on.
        Erweiterung{"NurDieDauer", "", R"({"aussetzerDauer":100})", R"(,"aussetzerDauer":100)", keine, keine},
        Erweiterung{"AbwesendeBehaltenIhrenWert", R"({"schwankung":200,"aussetzerAlle":60})",
                    R"({"ziel":true,"aussetzerAlle":0})", R"(,"ziel":true,"schwankung":200)", 200'000, 100'000},
        Erweiterung{"GrossKleinUndReihenfolge", "", R"({"AussetzerDauer":300,"SCHWANKUNG":10,"Ziel":true})",
                    R"(,"ziel":true,"schwankung":10,"aussetzerDauer":300)", 10'000, 100'000},
        // Back at the defaults, nothing of them is written and the relay shapes no more.
        Erweiterung{"AlleZurueckAufStandard", R"({"ziel":true,"schwankung":50,"aussetzerDauer":200})",
                    R"({"ziel":false,"schwankung":0,"aussetzerAlle":0,"aussetzerDauer":1000})", "", keine, keine},
        Erweiterung{"Untergrenzen", R"({"schwankung":30,"aussetzerDauer":5000})",
                    R"({"schwankung":0,"aussetzerAlle":0,"aussetzerDauer":100})", R"(,"aussetzerDauer":100)", keine,
                    keine},
        Erweiterung{"LeeresObjekt", R"({"schwankung":30})", "{}", R"(,"schwankung":30)", 30'000, keine},
        Erweiterung{"JsonNull", R"({"ziel":true})", "null", R"(,"ziel":true)", 0, 100'000},
        Erweiterung{"NullMitglied", R"({"schwankung":30})", R"({"schwankung":null,"ziel":true})",
                    R"(,"ziel":true,"schwankung":30)", 30'000, 100'000},
        Erweiterung{"UnbekannteMitglieder", "", R"({"ping":5,"server":"x","aussetzer":true,"schwankung":20})",
                    R"(,"schwankung":20)", 20'000, keine}),
    name<Erweiterung>);

// Without a relay the options are only kept and saved; the status document
// carries them byte for byte. A start without them is a fresh record: the
// options are off again, in the settings and in the relay.
TEST_F(Api, ErweiterungOhneRelaisUndEinFrischerStart) {
  auto a = rufe("/erweitert", R"({"schwankung":30,"ziel":true})");
  EXPECT_EQ(a.body,
            R"({"einst":{"server":"mc.hypixel.net","port":25565,"ping":100,"ziel":true,"schwankung":30},)"
            R"("laeuft":false,"meldung":"Aus","verbindungen":0})" "\n");
  EXPECT_EQ(gespeichert, std::vector<std::string>{
                             R"({"server":"mc.hypixel.net","port":25565,"ping":100,"ziel":true,"schwankung":30})"});
  const auto g = starteRelais();
  EXPECT_EQ(status(), dokumentLaeuft(einst(g.ziel, g.port, 100), g.ziel));
  EXPECT_EQ(rufe("/messung").body.find("schwankung"), std::string::npos) << "the relay shapes nothing";
}

// A start with options: they are saved and shown with the rest and the relay
// takes them, the freeze's length included.
TEST_F(Api, StartMitOptionen) {
  const auto ziel = "127.0.0.1:" + std::to_string(testhilfe::freierPort());
  const auto port = testhilfe::freierPort();
  const auto zusatz = R"(,"ziel":true,"schwankung":40,"aussetzerDauer":5000)";
  const auto e = mit(einst(ziel, port, 150), zusatz);
  EXPECT_EQ(rufe("/start", mit(einst(ziel, port, 150), R"(,"aussetzerDauer":5000,"schwankung":40,"ziel":true)")).body,
            dokumentLaeuft(e, ziel));
  EXPECT_EQ(gespeichert, std::vector{e});
  auto o = optionen();
  EXPECT_EQ(o.schwankung, 40'000);
  EXPECT_EQ(o.ziel, 150'000);
  EXPECT_FALSE(o.aussetzer);

  rufe("/aussetzer");
  const auto nach = std::chrono::steady_clock::now();
  EXPECT_TRUE(optionen().aussetzer);
  // A freeze of the default 1000 ms, begun before `nach`, would be over.
  std::this_thread::sleep_until(nach + 1500ms);
  EXPECT_TRUE(optionen().aussetzer) << "the freeze lasts the 5000 ms given at the start";
  EXPECT_EQ(gespeichert.size(), 1u);
}

// In Ziel mode the delay is the target: a new one reaches the relay's
// addition at once, not only at its next once-a-second step.
TEST_F(Api, PingImZielModusStelltDasRelaisSofort) {
  starteRelais();
  rufe("/erweitert", R"({"ziel":true})");
  for (const std::int64_t ping : {300, 20, 10000}) {
    rufe("/ping", R"({"Ping":)" + std::to_string(ping) + "}");
    const auto o = optionen();
    EXPECT_EQ(o.ziel, ping * 1000);
    EXPECT_EQ(o.zusatz, ping * 1000) << "no round trip is known yet: the whole target";
  }
}

// "Aussetzer jetzt": without a relay nothing happens; with one a freeze holds
// at once. Neither changes the settings or saves them.
TEST_F(Api, AussetzerOhneUndMitRelais) {
  const auto aus = status();
  auto a = rufe("/aussetzer", R"({"ziel":true})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf, kopfJson);
  EXPECT_EQ(a.body, aus);

  starteRelais();
  const auto laufend = status();
  EXPECT_FALSE(optionen().aussetzer);
  EXPECT_EQ(rufe("/messung").body.find("aussetzer"), std::string::npos) << "no option is on";
  EXPECT_EQ(rufe("/aussetzer").body, laufend);
  EXPECT_TRUE(optionen().aussetzer);
  EXPECT_TRUE(gespeichert.empty());
}

struct Pfad {
  std::string name, pfad, body;
};

void PrintTo(const Pfad& f, std::ostream* aus) { zeige(f, aus); }

class UnbekannterPfad : public Api, public ::testing::WithParamInterface<Pfad> {};

TEST_P(UnbekannterPfad, BekommtDieSeiteUndAendertNichts) {
  const auto& f = GetParam();
  const auto vorher = status();
  auto a = rufe(f.pfad, f.body);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf, kopfSeite);
  EXPECT_EQ(a.body, seite);
  EXPECT_NE(a.body.find("<title>Lagomat</title>"), std::string::npos);
  EXPECT_EQ(status(), vorher);
  EXPECT_TRUE(gespeichert.empty());
}

// Paths match exactly; a query never reaches the API (the HTTP server cuts it off).
INSTANTIATE_TEST_SUITE_P(Api, UnbekannterPfad,
                         ::testing::Values(Pfad{"Wurzel", "/", ""},
                                           Pfad{"StatusMitSchraegstrich", "/status/", ""},
                                           Pfad{"Seitensymbol", "/favicon.ico", ""},
                                           Pfad{"StatusGrossGeschrieben", "/Status", ""},
                                           Pfad{"Unterpfad", "/x/y", ""},
                                           Pfad{"StartMitSchraegstrich", "/start/", einst("127.0.0.1:1", 0, 5)},
                                           Pfad{"PingGrossGeschrieben", "/PING", R"({"Ping":5})"}),
                         name<Pfad>);

// Whatever a foreign page or a wrong host sends is refused on every path, the
// page included, and changes nothing: no start, stop, delay, save or end.
TEST_F(Api, WaechterStehtVorJedemPfad) {
  const auto relaisLauf = starteRelais();
  const auto vorher = status();
  struct Absender { std::string name, host, origin; std::optional<std::string> herkunft; };
  const std::vector<Absender> fremde{
      {"fremder Host", "evil.example", "", std::nullopt},
      {"localhost mit Port", "localhost:4711", "", std::nullopt},
      {"ohne Host", "", "", std::nullopt},
      {"fremder Origin", eigen, "http://127.0.0.1:1", std::nullopt},
      {"Origin null", eigen, "null", std::nullopt},
      {"Bild einer fremden Seite", eigen, "", "cross-site"},
      {"Link einer Nachbarseite", eigen, "", "same-site"},
  };
  const std::vector<std::pair<std::string, std::string>> pfade{
      {"/ende", ""}, {"/stopp", ""}, {"/start", einst("127.0.0.1:2", 0, 6)},
      {"/ping", R"({"Ping":40})"}, {"/erweitert", R"({"ziel":true})"}, {"/aussetzer", ""},
      {"/status", ""}, {"/serverliste", ""}, {"/", ""}};
  for (const auto& f : fremde) {
    for (const auto& [pfad, body] : pfade) {
      SCOPED_TRACE(f.name + " " + pfad);
      auto a = frage({pfad, f.host, f.origin, body, f.herkunft});
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, "verboten\n");
      EXPECT_EQ(a.kopf, kopfVerboten);
    }
  }
  // A refused /ende must not have armed the exit watchdog, which would end
  // the program 3 s later since no status answer has been given since.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(beendet, 0);
  EXPECT_EQ(status(), vorher);
  EXPECT_TRUE(gespeichert.empty());
  EXPECT_EQ(gelesen, 0);

  // The page's own requests and the user's own navigation still pass.
  const auto mit40 = einst(relaisLauf.ziel, relaisLauf.port, 40);
  auto ping = frage({"/ping", eigen, "http://" + eigen, R"({"Ping":40})", "same-origin"});
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, dokumentLaeuft(mit40, relaisLauf.ziel));
  EXPECT_EQ(gespeichert, std::vector{mit40});
  auto seiteAufgerufen = frage({"/", eigen, "", "", "none"});
  EXPECT_EQ(seiteAufgerufen.status, 200);
  EXPECT_EQ(seiteAufgerufen.kopf, kopfSeite);
  auto mitOrigin = frage({"/status", eigen, "http://" + eigen, "", std::nullopt});
  EXPECT_EQ(mitOrigin.status, 200);
  EXPECT_EQ(mitOrigin.body, ping.body);
  EXPECT_EQ(rufe("/stopp").body, dokumentAus(mit40));
}

// Random and oversized bodies for /start, /ping and /erweitert while a relay runs: each
// is ignored, and the relay runs on as it was.
TEST_F(Api, UnsinnigeKoerperAendernNichts) {
  starteRelais();
  const auto vorher = status();
  std::mt19937 zufall(7);
  std::vector<std::string> koerper{std::string(5000000, '{'), std::string(20000, '['), "{", "nul"};
  for (int i = 0; i < 60; ++i) {
    std::string b(1 + zufall() % 3000, '\0');
    for (auto& c : b) c = static_cast<char>(zufall());
    koerper.push_back(std::move(b));
  }
  for (std::size_t i = 0; i < koerper.size(); ++i) {
    for (const std::string pfad : {"/start", "/ping", "/erweitert"}) {
      SCOPED_TRACE(pfad + " #" + std::to_string(i));
      auto a = rufe(pfad, koerper[i]);
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, vorher);
    }
  }
  EXPECT_TRUE(gespeichert.empty());
}

}  // namespace
}  // namespace lagomat

namespace lagomat {
namespace {

using testhilfe::Uhr;

// The exit watchdog: it ends through `beende` with code 0 once its wait has
// passed with no status answer since its /ende, stopping a running relay.
TEST_F(Api, EndeBeendetNachDerFristMitCodeNullUndStopptDasRelais) {
  const auto relaisLauf = starteRelais();
  const auto t = Uhr::now();
  auto a = rufe("/ende");
  EXPECT_EQ(a.status, 204);
  EXPECT_TRUE(a.body.empty());
  ASSERT_TRUE(testhilfe::warteBis([&] { return beendet > 0; }, 10s));
  EXPECT_GE(Uhr::now() - t, endeFrist) << "not before the watchdog's wait";
  EXPECT_EQ(endeCode, 0);
  EXPECT_FALSE(lauscht(relaisLauf.port)) << "the relay is stopped before the end";
  std::this_thread::sleep_for(3 * endeFrist);
  EXPECT_EQ(beendet, 1) << "one /ende ends once";
}

// A status answer after /ende keeps the program; a later /ende arms a watchdog
// of its own, which compares with its own request's time.
TEST_F(Api, StatusNachEndeHaeltAmLebenUndEinZweitesEndeWachtSelbst) {
  rufe("/ende");
  status();
  std::this_thread::sleep_for(3 * endeFrist);
  EXPECT_EQ(beendet, 0) << "a status answer after /ende keeps the program";

  rufe("/ende");
  rufe("/ping", R"({"Ping":40})");  // a changing request's answer counts too
  rufe("/ende");
  ASSERT_TRUE(testhilfe::warteBis([&] { return beendet > 0; }, 10s));
  std::this_thread::sleep_for(3 * endeFrist);
  EXPECT_EQ(beendet, 1) << "only the watchdog of the last /ende ends";
}

// /erweitert and /aussetzer answer with the status document, and so keep the
// program after an /ende, accepted or not.
TEST_F(Api, ErweiterungUndAussetzerHaltenAmLeben) {
  starteRelais();
  for (const auto& [pfad, body] : std::vector<std::pair<std::string, std::string>>{
           {"/erweitert", R"({"schwankung":10})"}, {"/erweitert", "x"}, {"/aussetzer", ""}}) {
    SCOPED_TRACE(pfad + " " + body);
    rufe("/ende");
    rufe(pfad, body);
    std::this_thread::sleep_for(3 * endeFrist);
    EXPECT_EQ(beendet, 0);
  }
}

// Holds every start on a promise until released, and says when one is held.
struct GehaltenerStart {
  explicit GehaltenerStart(std::function<void()>& vorStart) {
    vorStart = [this] {
      imStart = true;
      freigabe.wait();
    };
  }
  void gibFrei() { weiter.set_value(); }

  std::promise<void> weiter;
  std::shared_future<void> freigabe = weiter.get_future().share();
  std::atomic<bool> imStart{false};
};

// While a start holds the control lock (a slow name lookup, say), the page, a
// refusal and /ende are answered at once, and no thread waits with the status
// requests: they are answered when the start is done. They arrived before the
// /ende, so their answers let the program run past the first check only: a
// page may have gone with them, and the second check ends the program.
TEST_F(Api, EinGehaltenerStartHaeltNurWerDieSperreBraucht) {
  GehaltenerStart gehalten(vorStart);
  const auto ziel = "127.0.0.1:" + std::to_string(testhilfe::freierPort());
  const auto e = einst(ziel, testhilfe::freierPort(), 100);
  auto start = schicke(eigene("/start", e));
  ASSERT_TRUE(testhilfe::warteBis([&] { return gehalten.imStart.load(); }));
  std::vector<std::future<Antwort>> wartende;
  for (int i = 0; i < 10; ++i) wartende.push_back(schicke(eigene("/status")));

  EXPECT_EQ(rufe("/").status, 200);
  EXPECT_EQ(frage({"/status", "evil.example", "", "", std::nullopt}).status, 403);
  const auto tEnde = Uhr::now();
  EXPECT_EQ(rufe("/ende").status, 204);
  EXPECT_EQ(start.wait_for(0s), std::future_status::timeout) << "the start is still held";
  for (auto& w : wartende) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);

  gehalten.gibFrei();
  EXPECT_EQ(start.get().body, dokumentLaeuft(e, ziel));
  for (auto& w : wartende) EXPECT_EQ(w.get().body, dokumentLaeuft(e, ziel));
  ASSERT_TRUE(testhilfe::warteBis([&] { return beendet > 0; }, 10s)) << "the second check ends the program";
  EXPECT_GE(endeZeit.load() - tEnde, 2 * endeFrist) << "the first check lets the program run on";
  EXPECT_EQ(endeCode, 0);
}

// A status request that waits for the lock across the /ende: one that arrived
// before it keeps the program only until the watchdog's second check, which
// starts when the first has found that answer; one that arrived after it
// keeps the program for good. With the start queued several times (start,
// stop, start, stop, start, all before the /ende) the answers to requests from
// before the /ende go on and on after the release: the watchdog still looks
// only once more, for the same /ende, and ends the program there.
struct Warteschlange {
  std::string name;
  bool vorDemEnde;  // the status request arrives before the /ende
  bool mehrmals;    // the start is queued several times, and old answers go on
};

void PrintTo(const Warteschlange& f, std::ostream* aus) { zeige(f, aus); }

class WartenderStatus : public Api, public ::testing::WithParamInterface<Warteschlange> {};

TEST_P(WartenderStatus, HaeltNurWennErNachDemEndeKam) {
  const auto& f = GetParam();
  GehaltenerStart gehalten(vorStart);
  const auto start = eigene("/start", einst("127.0.0.1:1", testhilfe::freierPort(), 100));
  std::vector<std::future<Antwort>> gestartet;
  gestartet.push_back(schicke(start));
  ASSERT_TRUE(testhilfe::warteBis([&] { return gehalten.imStart.load(); }));
  for (int i = 0; f.mehrmals && i < 2; ++i) {
    gestartet.push_back(schicke(eigene("/stopp")));
    gestartet.push_back(schicke(start));
  }
  std::optional<std::future<Antwort>> poll;
  if (f.vorDemEnde) poll = schicke(eigene("/status"));
  // Requests made now arrived before the /ende, whenever they are answered.
  std::vector<Anfrage> alt(f.mehrmals ? 200 : 0, eigene("/status"));
  EXPECT_EQ(rufe("/ende").status, 204);
  if (!f.vorDemEnde) poll = schicke(eigene("/status"));
  // The watchdog's wait passes while the lock is held: it queues behind the poll.
  std::this_thread::sleep_for(2 * endeFrist);
  ASSERT_EQ(poll->wait_for(0s), std::future_status::timeout);
  const auto tFrei = Uhr::now();
  gehalten.gibFrei();
  EXPECT_EQ(poll->get().status, 200);
  for (auto& g : gestartet) g.get();
  // An old answer every quarter wait, for as long as the program runs: a
  // watchdog that took each answer as a reason to look again would never end.
  std::size_t beantwortet = 0;
  for (auto& a : alt) {
    if (beendet > 0) break;
    frage(std::move(a));
    ++beantwortet;
    std::this_thread::sleep_for(endeFrist / 4);
  }
  if (f.mehrmals) {
    EXPECT_LT(beantwortet, alt.size()) << "the old answers kept the program alive";
  }
  if (f.vorDemEnde) {
    ASSERT_TRUE(testhilfe::warteBis([&] { return beendet > 0; }, 10s)) << "the second check ends the program";
    EXPECT_GE(endeZeit.load() - tFrei, endeFrist) << "not at the first check, which came after the release";
    EXPECT_EQ(endeCode, 0);
  } else {
    std::this_thread::sleep_for(5 * endeFrist);
    EXPECT_EQ(beendet, 0) << "a poll that arrived after the /ende keeps the program";
  }
}

INSTANTIATE_TEST_SUITE_P(Api, WartenderStatus,
                         ::testing::Values(Warteschlange{"VorDemEnde", true, false},
                                           Warteschlange{"NachDemEnde", false, false},
                                           Warteschlange{"MehrmalsVorDemEnde", true, true}),
                         name<Warteschlange>);

// The saved servers as a JSON list in the reader's order, each entry's
// members by key, with the program's escapes.
TEST_F(Api, ServerlisteGibtDieGespeichertenServer) {
  EXPECT_EQ(rufe("/serverliste").body, "[]\n");
  gespeicherteServer = {{"a.example:25566", "", "Mein <Server>", "Minecraft Launcher"},
                        {"b.example", "Fabric 1.21", "", "Prism Launcher"}};
  const auto a = rufe("/serverliste");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf, kopfJson);
  EXPECT_EQ(a.body,
            R"([{"adresse":"a.example:25566","instanz":"","name":"Mein \u003cServer\u003e","quelle":"Minecraft Launcher"},)"
            R"({"adresse":"b.example","instanz":"Fabric 1.21","name":"","quelle":"Prism Launcher"}])"
            "\n");
  EXPECT_EQ(gelesen, 2);
}

// A start that holds the control lock does not hold the list; a reading that
// takes too long is not waited for: the answer is the empty list, at the bound.
TEST_F(Api, ServerlisteOhneSperreUndMitFrist) {
  gespeicherteServer = {{"a.example", "", "A", "Minecraft Launcher"}};
  {
    GehaltenerStart gehalten(vorStart);
    auto start = schicke(eigene("/start", einst("127.0.0.1:1", testhilfe::freierPort(), 0)));
    ASSERT_TRUE(testhilfe::warteBis([&] { return gehalten.imStart.load(); }));
    auto liste = schicke(eigene("/serverliste"));
    ASSERT_EQ(liste.wait_for(20s), std::future_status::ready) << "waits for the held start";
    EXPECT_NE(liste.get().body, "[]\n");
    gehalten.gibFrei();
    start.get();
  }
  std::promise<void> weiter;
  vorListe = [f = weiter.get_future().share()] { f.wait(); };
  const auto t0 = Uhr::now();
  EXPECT_EQ(rufe("/serverliste").body, "[]\n");
  EXPECT_GE(Uhr::now() - t0, listenFrist);
  weiter.set_value();
}

// Asking for the list is no status answer: it keeps no program alive.
TEST_F(Api, ServerlisteHaeltNichtAmLeben) {
  rufe("/ende");
  rufe("/serverliste");
  ASSERT_TRUE(testhilfe::warteBis([&] { return beendet > 0; }, 10s));
  EXPECT_EQ(endeCode, 0);
}

}  // namespace
}  // namespace lagomat
