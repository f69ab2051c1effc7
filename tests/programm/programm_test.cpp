// The built program as a user runs it: command line, control API, access
// guard, exit watchdog, and connections relayed through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <thread>

#include "hilfen/programm.hpp"
#include "hilfen/strecke.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Bytes;
using testhilfe::Programm;
using testhilfe::startKoerper;
using testhilfe::Steuerclient;
using testhilfe::tcp;
using testhilfe::Uhr;

// A handshake frame as the client sends it: protocol 767, `adresse`, `port`,
// next state 2 (login).
Bytes handshake(const std::string& adresse, std::uint16_t port) {
  Bytes paket = testhilfe::hex("00 FF 05");
  paket.push_back(static_cast<std::uint8_t>(adresse.size()));
  paket.insert(paket.end(), adresse.begin(), adresse.end());
  paket.push_back(static_cast<std::uint8_t>(port >> 8));
  paket.push_back(static_cast<std::uint8_t>(port & 0xff));
  paket.push_back(0x02);
  paket.insert(paket.begin(), static_cast<std::uint8_t>(paket.size()));
  return paket;
}

// A connection to [::1]; nothing when the IPv6 loopback is not there.
std::optional<tcp::socket> verbindeV6(boost::asio::io_context& k, std::uint16_t port) {
  tcp::socket s(k);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::address_v6::loopback(), port}, ec);
  if (ec) return std::nullopt;
  return s;
}

struct Lauf : ::testing::Test {
  Programm programm{{"-keinfenster", "-ui", "0"}};
  const Steuerclient& api = programm.steuerung();
  boost::asio::io_context k;
};

// The printed line and the JSON documents of /status, /start and /stopp, byte
// for byte: a changed key, order, number form or line end shows here.
TEST_F(Lauf, ZeileUndAntwortenVonStatusStartUndStoppSindBytegenau) {
  auto p = programm.steuerPort();
  EXPECT_GT(p, 0);
  EXPECT_EQ(programm.ersteZeile(), testhilfe::oberflaechenZeile(p))
      << "one line, ended by a bare line feed";
  auto status = api.status();
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.kopf["content-type"], "application/json");
  EXPECT_EQ(status.body, testhilfe::dokumentAus(startKoerper("mc.hypixel.net", 25565, 100)));

  const auto relais = testhilfe::freierPort();
  const auto einst = startKoerper("192.0.2.10:25565", relais, 100);
  auto start = api.start(einst);
  EXPECT_EQ(start.body, testhilfe::dokumentLaeuft(einst, "192.0.2.10:25565"));
  auto stopp = api.stopp();
  EXPECT_EQ(stopp.body, testhilfe::dokumentAus(einst));
}

// What the HTTP server adds to the guard, whose own rules are a unit table:
// the Host it passes on when there is none, an absolute-form target, which
// names the host in place of the Host line, Sec-Fetch-Site as a browser sends
// it for another site's image (a GET, with no Origin), and two Host lines,
// refused before the guard and the router see the request.
enum class Zusatz { hostUndZielform, secFetchSite, zweiHosts };

struct ServerFall {
  Zusatz zusatz;
  std::string methode, ziel;
  std::vector<std::string> kopf;
  int status;
  std::string body = "", enthaelt = "";  // the request's body; a text the answer holds
};

std::vector<ServerFall> serverFaelle(const Steuerclient& api) {
  const auto eigen = api.adresse();
  const std::string host = api.host(), fremd = "Host: evil.example";
  std::vector<ServerFall> faelle = {
      {Zusatz::hostUndZielform, "POST", "/status", {}, 403},
      {Zusatz::hostUndZielform, "POST", "http://localhost:" + std::to_string(api.port()) + "/status", {host}, 403},
      {Zusatz::hostUndZielform, "POST", "http://" + eigen + "/status", {fremd}, 200},
      // The page's own requests and an address the user typed still get through.
      {Zusatz::secFetchSite, "POST", "/ping",
       {host, "Origin: http://" + eigen, "Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: cors"}, 200,
       R"({"Ping":40})", R"("ping":40})"},
      {Zusatz::secFetchSite, "GET", "/", {host, "Sec-Fetch-Site: none", "Sec-Fetch-Mode: navigate"}, 200},
  };
  for (const std::string herkunft : {"cross-site", "same-site"}) {
    for (const std::string pfad : {"/ende", "/stopp", "/start", "/ping"}) {
      faelle.push_back({Zusatz::secFetchSite, "GET", pfad,
                        {host, "Sec-Fetch-Site: " + herkunft, "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: image"},
                        403});
    }
  }
  for (const auto& kopf : std::vector<std::vector<std::string>>{{host, host}, {host, fremd}, {fremd, host}}) {
    for (const std::string pfad : {"/start", "/ende"})
      faelle.push_back({Zusatz::zweiHosts, "POST", pfad, kopf, 400, testhilfe::startKoerper("127.0.0.1:1", 0, 5)});
  }
  return faelle;
}

struct ServerWaechter : Lauf {
  // The rows of `zusatz`: a refused request changes nothing, whether the relay
  // is off or running, and a refused /ende does not arm the exit watchdog;
  // then the allowed requests get through.
  void pruefe(Zusatz zusatz) {
    std::vector<ServerFall> abgelehnt, erlaubt;
    for (auto& f : serverFaelle(api)) {
      if (f.zusatz == zusatz) (f.status == 200 ? erlaubt : abgelehnt).push_back(f);
    }
    pruefeAlle(abgelehnt, "relay off");
    ASSERT_NE(api.start(startKoerper("127.0.0.1:1", testhilfe::freierPort(), 100)).body.find(R"("laeuft":true)"),
              std::string::npos);
    pruefeAlle(abgelehnt, "relay running");
    EXPECT_FALSE(programm.ende(3500ms)) << "a refused /ende must not end the program";
    pruefeAlle(erlaubt, "allowed");
    EXPECT_EQ(api.stopp().status, 200);
  }

  void pruefeAlle(const std::vector<ServerFall>& faelle, const std::string& lage) {
    const auto vorher = api.status().body;
    for (const auto& f : faelle) {
      auto a = api.roh(f.methode, f.ziel, f.body, f.kopf);
      std::string fall = lage + ": " + f.methode + " " + f.ziel;
      for (const auto& z : f.kopf) fall += ", " + z;
      EXPECT_EQ(a.status, f.status) << fall;
      EXPECT_NE(a.body.find(f.enthaelt), std::string::npos) << fall << ": " << a.body;
      if (f.status == 403) {
        EXPECT_EQ(a.body, "verboten\n") << fall;
        EXPECT_EQ(a.kopf["content-type"], "text/plain; charset=utf-8") << fall;
        EXPECT_EQ(a.kopf["x-content-type-options"], "nosniff") << fall;
      }
      if (f.status == 400) {
        EXPECT_EQ(a.body.find("einst"), std::string::npos) << fall << ": " << a.body;
      }
    }
    if (!faelle.empty() && faelle[0].status != 200) {
      EXPECT_EQ(api.status().body, vorher) << lage << ": nothing may have changed";
    }
  }
};

TEST_F(ServerWaechter, OhneHostUndMitZielformLaesstErNurDieEigeneAdresseDurch) { pruefe(Zusatz::hostUndZielform); }

TEST_F(ServerWaechter, FremdeSeitenErreichenDieApiNichtUeberBilderUndLinks) { pruefe(Zusatz::secFetchSite); }

TEST_F(ServerWaechter, ZweiHostKopfzeilenWerdenAbgelehnt) { pruefe(Zusatz::zweiHosts); }

// What the control API answers per path is tested in-process; here only what
// the server adds: it cuts the query off before the path is matched, and it
// hands a GET to the API like a POST (an empty start changes nothing).
TEST_F(Lauf, DerServerSchneidetDieAbfrageAbUndReichtAuchGetWeiter) {
  auto seite = api.rufe("/x/y?z=1", "", "GET");
  EXPECT_EQ(seite.status, 200);
  EXPECT_EQ(seite.kopf["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(seite.body.find("<title>Lagomat</title>"), std::string::npos);
  auto mitAnfrage = api.rufe("/status?x=1", "", "GET");
  EXPECT_EQ(mitAnfrage.kopf["content-type"], "application/json");
  const auto vorher = api.status().body;
  EXPECT_EQ(api.rufe("/start", "", "GET").body, vorher);
}

// HEAD on a kept-alive connection, then GET: the HEAD answer is the GET's head
// with no body, so the GET's answer follows right after its blank line.
TEST_F(Lauf, HeadGibtDieKopfzeilenDesGetOhneKoerper) {
  const std::string host = api.host() + "\r\n";
  auto s = testhilfe::verbinde(k, api.port());
  testhilfe::sende(s, "HEAD /status HTTP/1.1\r\n" + host + "\r\n" + "GET /status HTTP/1.1\r\n" +
                          host + "Connection: close\r\n\r\n");
  auto roh = testhilfe::liesBisEnde(s, 30s);
  ASSERT_TRUE(roh.geschlossen);
  const std::string text(roh.daten.begin(), roh.daten.end());
  const auto kopfEnde = text.find("\r\n\r\n");
  ASSERT_NE(kopfEnde, std::string::npos) << text;
  const std::string kopf = text.substr(0, kopfEnde), rest = text.substr(kopfEnde + 4);
  EXPECT_EQ(kopf.substr(0, 15), "HTTP/1.1 200 OK") << kopf;
  ASSERT_EQ(rest.substr(0, 15), "HTTP/1.1 200 OK") << "no body may follow the HEAD answer: " << rest;
  const auto getKopfEnde = rest.find("\r\n\r\n");
  ASSERT_NE(getKopfEnde, std::string::npos);
  const auto body = rest.substr(getKopfEnde + 4);
  EXPECT_EQ(body.substr(0, 9), R"({"einst":)");

  auto head = testhilfe::kopfFelder(kopf), get = testhilfe::kopfFelder(rest.substr(0, getKopfEnde));
  EXPECT_EQ(head["content-type"], "application/json");
  EXPECT_EQ(head["content-length"], std::to_string(body.size()));
  get.erase("connection");  // only the GET asked to close
  head.erase("connection");
  EXPECT_EQ(head, get);
}

// A target of the relay's own port is refused, over either loopback address,
// and whichever listener the client reaches: no connection chain arises.
TEST_F(Lauf, ZielAufDenEigenenPortWirdAuchUeberIpv6Abgelehnt) {
  for (const std::string host : {"127.0.0.1", "[::1]"}) {
    const auto relais = testhilfe::freierPortAufBeiden();
    const auto ziel = host + ":" + std::to_string(relais);
    auto a = api.start(startKoerper(ziel, relais, 0));
    ASSERT_NE(a.body.find(R"("laeuft":true)"), std::string::npos) << a.body;
    std::vector<tcp::socket> clients;
    clients.push_back(testhilfe::verbinde(k, relais));
    if (auto v6 = verbindeV6(k, relais)) clients.push_back(std::move(*v6));
    for (auto& c : clients) EXPECT_TRUE(testhilfe::liesBisEnde(c).geschlossen) << ziel;
    std::this_thread::sleep_for(200ms);
    auto status = api.status().body;
    EXPECT_NE(status.find(R"("letzte":"Fehler: Server )" + ziel + " ist Lagomat selbst"), std::string::npos)
        << status;
    EXPECT_NE(status.find(R"("verbindungen":0,"versuche":)" + std::to_string(clients.size()) + "}"),
              std::string::npos) << ziel << ": no further connection may be made; " << status;
    api.stopp();
  }
}

// Both ends on the IPv6 loopback: the client reaches the relay at [::1], the
// relay dials a server at [::1], and the handshake names that server.
TEST_F(Lauf, WeiterleitungUeberIpv6Loopback) {
  tcp::acceptor server(k);
  boost::system::error_code ec;
  server.open(tcp::v6(), ec);
  if (!ec) server.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
  if (!ec) server.listen(16, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback: " << ec.message();
  const auto sp = server.local_endpoint().port();
  // Free on [::1] too: else the client below would reach the server itself.
  const auto relais = testhilfe::freierPortAufBeiden();
  auto a = api.start(startKoerper("[::1]:" + std::to_string(sp), relais, 0));
  ASSERT_NE(a.body.find(R"("meldung":"Bereit – leitet an [::1]:)" + std::to_string(sp) + " weiter"),
            std::string::npos) << a.body;

  auto c = verbindeV6(k, relais);
  ASSERT_TRUE(c) << "the relay must listen on [::1]";
  auto s = testhilfe::nimmAn(server);
  ASSERT_TRUE(s) << "the relay did not dial [::1]";
  auto hin = handshake("localhost", relais);
  const auto login = testhilfe::hex("07 00 05 41 6C 65 78 00");
  hin.insert(hin.end(), login.begin(), login.end());
  testhilfe::sende(*c, hin);
  auto erwartet = handshake("::1", sp);
  erwartet.insert(erwartet.end(), login.begin(), login.end());
  EXPECT_EQ(testhilfe::lies(*s, erwartet.size()), erwartet);
  testhilfe::sende(*s, std::string("antwort"));
  auto zurueck = testhilfe::lies(*c, 7);
  EXPECT_EQ(std::string(zurueck.begin(), zurueck.end()), "antwort");
}

TEST_F(Lauf, BelegterPortWirdGemeldetUndBleibtNachStopp) {
  boost::asio::io_context k;
  auto belegt = testhilfe::lauscher(k);
  const auto p = belegt.local_endpoint().port();
  auto a = api.start(startKoerper("127.0.0.1:1", p, 50));
  const std::string meldung = R"("meldung":"Fehler: Port )" + std::to_string(p) + R"( ist schon belegt")";
  EXPECT_NE(a.body.find(R"("laeuft":false)"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(meldung), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(R"("server":"127.0.0.1:1")"), std::string::npos) << "the posted settings stay";
  auto b = api.stopp();
  EXPECT_NE(b.body.find(meldung), std::string::npos) << b.body;
}

TEST(Ende, OhneStatusantwortEndetDasProgrammNachDreiSekunden) {
  Programm programm{{"-keinfenster", "-ui", "0"}};
  const auto& api = programm.steuerung();
  auto t = Uhr::now();
  auto a = api.ende();
  EXPECT_EQ(a.status, 204);
  EXPECT_TRUE(a.body.empty());
  auto code = programm.ende(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_GE(Uhr::now() - t, 3s);
}

TEST(Ende, EineStatusantwortHaeltAmLebenUndEinZweitesEndeZaehltNeu) {
  Programm programm{{"-keinfenster", "-ui", "0"}};
  const auto& api = programm.steuerung();
  api.ende();
  std::this_thread::sleep_for(500ms);
  api.status();
  std::this_thread::sleep_for(500ms);
  auto t2 = Uhr::now();
  api.ende();
  EXPECT_FALSE(programm.ende(1800ms)) << "the first watchdog must let it run";
  auto code = programm.ende(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_GE(Uhr::now() - t2, 3s);
}

// The console line and the command line's messages spell umlauts as ae, oe,
// ue: a console shows other bytes in its own code page.
bool nurAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Each command line ends with its own exit code and output: 1 when the control
// port cannot be had (the line then says why), 2 for arguments it cannot use,
// 0 for the help; usage goes to standard error.
TEST(Befehlszeile, BelegterPortFalscheArgumenteUndHilfeEndenMitIhremCode) {
  boost::asio::io_context k;
  auto belegt = testhilfe::lauscher(k);
  const auto p = std::to_string(belegt.local_endpoint().port());
  // `systemText`: the line ends in the system's own error text, in its language.
  struct Fall { std::vector<std::string> argumente; int code; std::string zeile; bool systemText = false; };
  for (const auto& f : std::vector<Fall>{
           {{"-keinfenster", "-ui", p}, 1, "Oberflaeche: listen tcp 127.0.0.1:" + p + ": ", true},
           {{"-keinfenster", "-ui=70000"}, 1, "Oberflaeche: listen tcp 127.0.0.1:70000: ungueltiger Port"},
           {{"-keinfenster", "-ui", "-1"}, 1, "Oberflaeche: "},
           {{"-gibtsnicht"}, 2, ""},
           {{"-ui", "abc"}, 2, ""},
           {{"-ui"}, 2, ""},
           {{"-h"}, 0, ""},
           {{"--help"}, 0, ""},
       }) {
    Programm programm{f.argumente};
    auto code = programm.ende(20s);
    ASSERT_TRUE(code) << f.argumente[0];
    EXPECT_EQ(*code, f.code) << f.argumente[0];
    auto zeile = programm.zeile(1s);
    EXPECT_EQ(zeile.substr(0, f.zeile.size()), f.zeile) << f.argumente[0];
    EXPECT_EQ(zeile.find('\r'), std::string::npos) << "a bare line feed ends the line";
    const auto fehler = programm.fehlerText();
    if (!f.systemText) {
      EXPECT_TRUE(nurAscii(zeile)) << zeile;
    }
    EXPECT_TRUE(nurAscii(fehler)) << fehler;
    if (f.zeile.empty()) {
      EXPECT_EQ(zeile, "") << "nothing on standard output";
    }
    if (f.code != 1) {
      EXPECT_NE(fehler.find("Port der Oberflaeche (0 = frei)"), std::string::npos);
    }
  }
}

// A relay through the program to a fake server that the test holds.
struct Weiterleitung : Lauf {
  void SetUp() override {
    strecke.emplace(api, k, ping);
    ASSERT_TRUE(strecke->laeuft()) << strecke->startAntwort;
  }
  std::pair<tcp::socket, tcp::socket> verbinde() { return strecke->verbinde(); }

  std::int64_t ping = 0;
  std::optional<testhilfe::Strecke> strecke;
};

TEST_F(Weiterleitung, HandshakeWirdUmgeschriebenUndDerRestFolgtUnveraendert) {
  auto [c, s] = verbinde();
  // Protocol 767, address "localhost", the relay's port, next state 2, then a login packet.
  Bytes handshake = testhilfe::hex("10 00 FF 05 09 6C 6F 63 61 6C 68 6F 73 74");
  handshake.push_back(static_cast<std::uint8_t>(strecke->relais >> 8));
  handshake.push_back(static_cast<std::uint8_t>(strecke->relais & 0xff));
  handshake.push_back(0x02);
  Bytes login = testhilfe::hex("07 00 05 41 6C 65 78 00");
  handshake.insert(handshake.end(), login.begin(), login.end());
  testhilfe::sende(c, handshake);

  const auto sp = strecke->serverPort();
  Bytes erwartet = testhilfe::hex("10 00 FF 05 09 31 32 37 2E 30 2E 30 2E 31");
  erwartet.push_back(static_cast<std::uint8_t>(sp >> 8));
  erwartet.push_back(static_cast<std::uint8_t>(sp & 0xff));
  erwartet.push_back(0x02);
  erwartet.insert(erwartet.end(), login.begin(), login.end());
  EXPECT_EQ(testhilfe::lies(s, erwartet.size()), erwartet);

  testhilfe::sende(s, std::string("antwort"));
  auto zurueck = testhilfe::lies(c, 7);
  EXPECT_EQ(std::string(zurueck.begin(), zurueck.end()), "antwort");
  auto status = api.status().body;
  EXPECT_NE(status.find(R"("letzte":"Minecraft verbunden, Server antwortet")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("verbindungen":1,"versuche":1)"), std::string::npos) << status;
}

// /ende while Minecraft connections relay: 3 s later the watchdog stops the
// relay, which closes every connection, and the program exits with 0.
TEST_F(Weiterleitung, EndeSchliesstOffeneVerbindungenUndBeendetMitNull) {
  auto [c1, s1] = strecke->verbindeMitErstemFrame();
  auto [c2, s2] = strecke->verbindeMitErstemFrame();
  const auto t = Uhr::now();
  EXPECT_EQ(api.ende().status, 204);
  for (auto* sock : {&c1, &s1, &c2, &s2}) {
    EXPECT_TRUE(testhilfe::liesBisEnde(*sock, 20s).geschlossen);
    EXPECT_GE(Uhr::now() - t, 3s) << "the connections run until the watchdog ends them";
  }
  auto code = programm.ende(20s);
  ASSERT_TRUE(code) << programm.fehlerText();
  EXPECT_EQ(*code, 0) << programm.fehlerText();
}

struct Verzoegert : Weiterleitung {
  Verzoegert() { ping = 300; }
};

TEST_F(Verzoegert, BeideRichtungenWartenDieHalbeZeitUndPingWirktSofort) {
  auto [c, s] = verbinde();
  auto t = Uhr::now();
  testhilfe::sende(c, testhilfe::hex("02 01 00"));
  EXPECT_EQ(testhilfe::lies(s, 3), testhilfe::hex("02 01 00"));
  EXPECT_GE(Uhr::now() - t, 150ms);

  t = Uhr::now();
  testhilfe::sende(s, std::string("x"));
  EXPECT_EQ(testhilfe::lies(c, 1).size(), 1u);
  EXPECT_GE(Uhr::now() - t, 150ms);

  api.ping(R"({"Ping":2000})");
  t = Uhr::now();
  testhilfe::sende(c, std::string("y"));
  EXPECT_EQ(testhilfe::lies(s, 1).size(), 1u);
  EXPECT_GE(Uhr::now() - t, 1000ms) << "the new delay must reach the open connection";
  EXPECT_LT(Uhr::now() - t, 15s);
}

// The client leaves while the server's answer waits out a long delay towards
// it: the connection ends at once, not when the held byte falls due.
TEST_F(Weiterleitung, EndeDesClientsBeendetAuchDieWartendeGegenrichtung) {
  auto [c, s] = strecke->verbindeMitErstemFrame();
  ASSERT_NE(api.ping(R"({"Ping":10000})").body.find(R"("ping":10000})"), std::string::npos);
  testhilfe::sende(s, std::string("x"));  // due at the client 5 s from now
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(c.available(), 0u) << "the byte must be held";
  const auto weg = Uhr::now();
  c.close();
  ASSERT_TRUE(api.warteAufStatus(R"("verbindungen":0,)", 3500ms)) << "still counted well after the client left";
  std::cout << "connection count dropped "
            << std::chrono::duration<double>(Uhr::now() - weg).count() << " s after the client left\n";
  auto rest = testhilfe::liesBisEnde(s, 3s);
  EXPECT_TRUE(rest.geschlossen) << "the server's end is closed too";
  EXPECT_TRUE(rest.daten.empty());
}

TEST_F(Weiterleitung, StoppSchliesstJedeVerbindung) {
  auto [c1, s1] = strecke->verbindeMitErstemFrame();
  auto [c2, s2] = strecke->verbindeMitErstemFrame();
  auto a = api.stopp();
  EXPECT_NE(a.body.find(R"("laeuft":false,"meldung":"Aus","verbindungen":0})"), std::string::npos) << a.body;
  for (auto* sock : {&c1, &c2, &s1, &s2}) EXPECT_TRUE(testhilfe::liesBisEnde(*sock).geschlossen);
  boost::system::error_code ec;
  tcp::socket spaet(k);
  spaet.connect({boost::asio::ip::address_v4::loopback(), strecke->relais}, ec);
  EXPECT_TRUE(ec) << "the relay must no longer listen";
}

TEST_F(Weiterleitung, GrosseUebertragungInBeideRichtungenBleibtUnversehrt) {
  auto [c, s] = verbinde();
  std::mt19937 zufall(42);
  auto erzeuge = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(zufall());
    return b;
  };
  Bytes hin = testhilfe::hex("02 01 00");  // a first frame that is no handshake passes as it is
  auto rest = erzeuge(8 << 20);
  hin.insert(hin.end(), rest.begin(), rest.end());
  auto her = erzeuge(8 << 20);
  // Both sides write and read at once, all on the test's own io_context.
  Bytes beiServer(hin.size()), beiClient(her.size());
  int offen = 4;
  auto fertig = [&](boost::system::error_code, std::size_t) { --offen; };
  boost::asio::async_write(c, boost::asio::buffer(hin), fertig);
  boost::asio::async_write(s, boost::asio::buffer(her), fertig);
  boost::asio::async_read(s, boost::asio::buffer(beiServer), fertig);
  boost::asio::async_read(c, boost::asio::buffer(beiClient), fertig);
  k.restart();
  auto schluss = Uhr::now() + 90s;
  while (offen > 0 && Uhr::now() < schluss) k.run_one_for(1s);
  ASSERT_EQ(offen, 0);
  EXPECT_TRUE(beiServer == hin) << beiServer.size();
  EXPECT_TRUE(beiClient == her) << beiClient.size();
}

}  // namespace

namespace {

TEST_F(Weiterleitung, UnsinnigeEingabenBringenWederSteuerungNochRelaisDurcheinander) {
  std::mt19937 zufall(7);
  auto zufallsBytes = [&](std::size_t n) {
    std::string b(n, '\0');
    for (auto& x : b) x = static_cast<char>(zufall());
    return b;
  };
  // The control server: random bytes, broken request lines, oversized heads and bodies.
  const std::string host = api.host() + "\r\n";
  std::vector<std::string> anfragen = {
      "GET / HTTP/1.1\r\n" + host + "X: " + std::string(100000, 'x') + "\r\n\r\n",
      "POST /start HTTP/1.1\r\n" + host + "Content-Length: 5000000\r\n\r\n" + std::string(5000000, '{'),
      "POST /ping HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n",
      "BREW /status HTCPCP/1.0\r\n\r\n",
      "\r\n\r\n\r\n",
  };
  for (int i = 0; i < 60; ++i) {
    auto rest = zufallsBytes(1 + zufall() % 3000);
    anfragen.push_back(i % 2 ? rest : "POST /start HTTP/1.1\r\n" + host + rest);
  }
  for (const auto& roh : anfragen) {
    auto s = testhilfe::verbinde(k, api.port());
    boost::system::error_code egal;
    boost::asio::write(s, boost::asio::buffer(roh), egal);
    s.shutdown(tcp::socket::shutdown_send, egal);
    testhilfe::liesBisEnde(s, 5s);
  }
  // The relay: clients that send random bytes and leave.
  constexpr int unsinnig = 30;
  for (int i = 0; i < unsinnig; ++i) {
    auto [c, s] = verbinde();
    testhilfe::sende(c, zufallsBytes(1 + zufall() % 3000));
    c.close();
    EXPECT_TRUE(testhilfe::liesBisEnde(s).geschlossen);
  }
  ASSERT_TRUE(api.warteAufStatus(R"("verbindungen":0,)"));
  auto status = api.status().body;
  EXPECT_NE(status.find(R"("laeuft":true)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("versuche":30})"), std::string::npos) << status;

  // And a proper connection still goes through.
  auto [c, s] = verbinde();
  testhilfe::sende(c, testhilfe::hex("02 01 00 61"));
  EXPECT_EQ(testhilfe::lies(s, 4), testhilfe::hex("02 01 00 61"));
}

}  // namespace
