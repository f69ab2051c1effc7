// The relay in-process: starting, dialling, counting, refusing and stopping.
#include <cctype>
#include <filesystem>
#include <future>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hilfen/netz.hpp"
#include "hilfen/stoppe.hpp"
#include "proxy/proxy.hpp"

namespace lagomat {
namespace {

using namespace std::chrono_literals;
using testhilfe::Bytes;
using testhilfe::tcp;
using testhilfe::Uhr;

class Relais : public ::testing::Test {
 protected:
  std::shared_ptr<Proxy> starte(const std::string& server, std::int64_t port = 0,
                                std::int64_t ping = 0, Waehlen waehlen = {}) {
    auto [p, fehler] = Starte(relais.kontext.get_executor(), server, port, ping, std::move(waehlen));
    EXPECT_TRUE(fehler.empty()) << fehler;
    if (p) proxies.push_back(p);
    return p;
  }

  static std::uint16_t port(const Proxy& p) { return p.lns.front().local_endpoint().port(); }

  // A relay to `server` with this extra delay.
  std::shared_ptr<Proxy> starteZumServer(std::int64_t ping = 0) {
    return starte("127.0.0.1:" + std::to_string(server.local_endpoint().port()), 0, ping);
  }

  // A client connected through `p`, and the connection the relay made for it
  // at `server` (none when none came).
  struct Paar {
    tcp::socket client;
    std::optional<tcp::socket> gegenueber;
  };
  Paar verbindeDurch(const Proxy& p) {
    auto client = testhilfe::verbinde(k, port(p));
    return {std::move(client), testhilfe::nimmAn(server)};
  }

  void TearDown() override {
    for (auto& p : proxies) testhilfe::stoppe(*p);
  }

  testhilfe::Faden relais;
  boost::asio::io_context k;
  tcp::acceptor server = testhilfe::lauscher(k);  // the Minecraft server's stand-in
  std::vector<std::shared_ptr<Proxy>> proxies;
};

TEST_F(Relais, NeuesRelaisBeginntBeiNullUndLauschtZuerstAufIPv4) {
  auto p = starte("  192.0.2.7:25565 ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Ziel, "192.0.2.7:25565");
  EXPECT_EQ(p->Letzte.Lade(), "");
  EXPECT_EQ(p->Verbindungen, 0);
  EXPECT_EQ(p->Versuche, 0);
  EXPECT_GE(p->lns.size(), 1u);
  EXPECT_EQ(p->lns.front().local_endpoint().address().to_string(), "127.0.0.1");
  if (p->lns.size() == 2) {
    EXPECT_EQ(p->lns[1].local_endpoint().address().to_string(), "::1");
  }
}

TEST_F(Relais, ZielIstGetrimmtV6GeklammertUndDerPortDezimal) {
  struct Fall { std::string server, ziel; };
  for (const auto& f : std::vector<Fall>{{"[fd00::5]:25565", "[fd00::5]:25565"},
                                          {"example.test:25570", "example.test:25570"},
                                          {"\t10.0.0.1:+7 ", "10.0.0.1:7"},
                                          {"", ":25565"}}) {
    auto p = starte(f.server);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Ziel, f.ziel) << f.server;
  }
}

TEST_F(Relais, BelegterOderUngueltigerPortScheitertMitSchonBelegt) {
  auto belegt = testhilfe::lauscher(k);
  const auto p = belegt.local_endpoint().port();
  for (std::int64_t port : {std::int64_t{p}, std::int64_t{70000}, std::int64_t{-1}}) {
    auto [proxy, fehler] = Starte(relais.kontext.get_executor(), "127.0.0.1:1", port, 0);
    EXPECT_FALSE(proxy);
    EXPECT_EQ(fehler, "Port " + std::to_string(port) + " ist schon belegt");
  }
}

// A dial that fails: the client is closed without a byte, `Letzte` names the
// target, and a port beyond 16 bits is not wrapped round onto a live one.
struct GescheitertesZiel {
  std::string name;
  std::optional<std::int64_t> versatz;  // from the live server's port; none: a port nobody listens on
};

class GescheitertesWaehlen : public Relais, public ::testing::WithParamInterface<GescheitertesZiel> {};

TEST_P(GescheitertesWaehlen, SchliesstDenClientUndNenntDasZielInLetzte) {
  const std::int64_t echt = server.local_endpoint().port();
  const auto& versatz = GetParam().versatz;
  const std::int64_t zport = versatz ? echt + *versatz : testhilfe::freierPort();
  const std::string ziel = "127.0.0.1:" + std::to_string(zport);
  auto p = starte(ziel);
  auto client = testhilfe::verbinde(k, port(*p));
  auto ende = testhilfe::liesBisEnde(client);
  EXPECT_TRUE(ende.geschlossen) << ziel;
  EXPECT_TRUE(ende.daten.empty()) << ziel;
  EXPECT_TRUE(testhilfe::warteBis([&] { return p->Verbindungen == 0; }));
  EXPECT_EQ(p->Versuche, 1);
  const std::string anfang = "Fehler: Server " + ziel + " nicht erreichbar (";
  EXPECT_EQ(p->Letzte.Lade().substr(0, anfang.size()), anfang) << p->Letzte.Lade();
  EXPECT_EQ(p->Letzte.Lade().back(), ')');
  EXPECT_FALSE(testhilfe::nimmAn(server, 300ms)) << ziel << " wrapped around to the live port";
}

INSTANTIATE_TEST_SUITE_P(Relais, GescheitertesWaehlen,
                         ::testing::Values(GescheitertesZiel{"NiemandLauscht", std::nullopt},
                                           GescheitertesZiel{"PortPlus65536", 65536},
                                           GescheitertesZiel{"PortMinus65536", -65536},
                                           GescheitertesZiel{"PortPlus2Hoch32", std::int64_t{1} << 32}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Relais, ClientSchliesstVorDemErstenByte) {
  auto p = starteZumServer();
  auto [client, s] = verbindeDurch(*p);
  ASSERT_TRUE(s);
  client.close();
  auto ende = testhilfe::liesBisEnde(*s);
  EXPECT_TRUE(ende.geschlossen);
  EXPECT_TRUE(ende.daten.empty());
  EXPECT_TRUE(testhilfe::warteBis([&] { return p->Verbindungen == 0; }));
  EXPECT_EQ(p->Letzte.Lade(), "Minecraft verbunden, Server antwortet");
}

// Every way of writing this machine with the relay's own port is refused with
// the text that tells the player so, and leads to no further connection: the
// loopback with and without a zone, the unspecified addresses, IPv4 mapped
// into IPv6, short and numeric IPv4 forms, a name and the empty host.
class Selbstziel : public Relais, public ::testing::WithParamInterface<std::string> {};

TEST_P(Selbstziel, WirdAbgelehnt) {
  const auto& host = GetParam();
  const auto eigen = testhilfe::freierPort();
  auto p = starte(host + ":" + std::to_string(eigen), eigen);
  ASSERT_TRUE(p);
  auto client = testhilfe::verbinde(k, eigen);
  EXPECT_TRUE(testhilfe::liesBisEnde(client).geschlossen);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(p->Versuche, 1) << "no further connection may be made";
  EXPECT_EQ(p->Letzte.Lade(), "Fehler: Server " + p->Ziel + " ist Lagomat selbst – dort den echten Server eintragen");
  EXPECT_EQ(p->Verbindungen, 0);
}

INSTANTIATE_TEST_SUITE_P(Relais, Selbstziel,
                         ::testing::Values("127.0.0.1", "localhost", "", "0.0.0.0", "[::ffff:127.0.0.1]",
                                           "[::1]", "[::1%1]", "[::1%lo]", "[::]", "[::%1]", "127.1",
                                           "2130706433"),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return "Host_" + name;
                         });

TEST_F(Relais, AndererLoopbackPortIstKeinSelbstziel) {
  auto p = starte("localhost:" + std::to_string(server.local_endpoint().port()));
  auto client = testhilfe::verbinde(k, port(*p));
  EXPECT_TRUE(testhilfe::nimmAn(server));
}

TEST_F(Relais, StoppSchliesstClientsServerUndLauscher) {
  auto p = starteZumServer();
  std::vector<tcp::socket> clients, gegenueber;
  for (int i = 0; i < 2; ++i) {
    auto [client, s] = verbindeDurch(*p);
    ASSERT_TRUE(s);
    clients.push_back(std::move(client));
    gegenueber.push_back(std::move(*s));
    testhilfe::sende(clients.back(), testhilfe::hex("02 01 00"));
    EXPECT_EQ(testhilfe::lies(gegenueber.back(), 3), testhilfe::hex("02 01 00"));
  }
  const auto letzte = p->Letzte.Lade();
  const auto eigen = port(*p);
  testhilfe::stoppe(*p);
  for (auto& s : clients) EXPECT_TRUE(testhilfe::liesBisEnde(s).geschlossen);
  for (auto& s : gegenueber) EXPECT_TRUE(testhilfe::liesBisEnde(s).geschlossen);
  EXPECT_TRUE(testhilfe::warteBis([&] { return p->Verbindungen == 0; }));
  EXPECT_EQ(p->Versuche, 2);
  EXPECT_EQ(p->Letzte.Lade(), letzte);
  boost::system::error_code ec;
  tcp::socket spaet(k);
  spaet.connect({boost::asio::ip::address_v4::loopback(), eigen}, ec);
  EXPECT_TRUE(ec) << "the listener must be closed";
}

TEST_F(Relais, StoppErreichtAuchEinenClientVorDemErstenPaket) {
  auto p = starteZumServer();
  auto [client, s] = verbindeDurch(*p);
  ASSERT_TRUE(s);
  ASSERT_TRUE(testhilfe::warteBis([&] { return !p->Letzte.Lade().empty(); }));
  testhilfe::stoppe(*p);
  EXPECT_TRUE(testhilfe::liesBisEnde(client).geschlossen);
  EXPECT_TRUE(testhilfe::liesBisEnde(*s).daten.empty());
}

TEST_F(Relais, StoppBeendetAuchEineVerbindungDieNochWaehlt) {
  // A listener whose tiny backlog is full: further dials hang until their time limit.
  tcp::acceptor voll(k, {boost::asio::ip::address_v4::loopback(), 0});
  voll.listen(0);
  std::vector<tcp::socket> fueller;
  for (int i = 0; i < 4; ++i) {
    // Started at once, never waited for: the queue fills, later ones hang.
    fueller.emplace_back(k);
    fueller.back().async_connect(voll.local_endpoint(), [](boost::system::error_code) {});
  }
  std::this_thread::sleep_for(200ms);
  auto p = starte("127.0.0.1:" + std::to_string(voll.local_endpoint().port()));
  auto client = testhilfe::verbinde(k, port(*p));
  ASSERT_TRUE(testhilfe::warteBis([&] { return p->Versuche == 1; }));
  std::this_thread::sleep_for(100ms);
  auto t = Uhr::now();
  testhilfe::stoppe(*p);
  EXPECT_TRUE(testhilfe::liesBisEnde(client).geschlossen);
  EXPECT_LT(Uhr::now() - t, 8s) << "closed by Stopp, not by the 10 s dial limit";
  EXPECT_TRUE(testhilfe::warteBis([&] { return p->Verbindungen == 0; }));
  EXPECT_EQ(p->Letzte.Lade(), "") << "the dial's result is dropped";
}

TEST_F(Relais, NachStoppWirdNichtsMehrAngemeldet) {
  auto p = starte("127.0.0.1:1");
  testhilfe::stoppe(*p);
  tcp::socket spaet(relais.kontext);
  spaet.open(tcp::v4());
  std::promise<void> fertig;
  boost::asio::post(relais.kontext, [&] {
    Anmeldung a(*p, spaet);
    fertig.set_value();
  });
  fertig.get_future().wait();
  EXPECT_FALSE(spaet.is_open());
}

TEST_F(Relais, HalbGeschlossenerClientBekommtSeineDatenNochZugestellt) {
  auto p = starteZumServer(400);
  auto [client, s] = verbindeDurch(*p);
  ASSERT_TRUE(s);
  auto t = Uhr::now();
  testhilfe::sende(client, std::string("\x02\x01\x00rest", 6));
  client.shutdown(tcp::socket::shutdown_send);
  auto ende = testhilfe::liesBisEnde(*s);
  EXPECT_EQ(std::string(ende.daten.begin(), ende.daten.end()), std::string("\x02\x01\x00rest", 6));
  EXPECT_TRUE(ende.geschlossen);
  EXPECT_GE(Uhr::now() - t, 200ms);
  EXPECT_TRUE(testhilfe::liesBisEnde(client).geschlossen);
}

// A name lookup that takes `dauer` and then finds `ziel`; it notes every host
// it was asked for.
struct LangsameSuche {
  std::chrono::milliseconds dauer;
  std::uint16_t ziel = 1;
  std::shared_ptr<std::atomic<int>> aufrufe = std::make_shared<std::atomic<int>>(0);

  Namenssuche suche() const {
    return [*this](const std::string&, const std::string&) {
      ++*aufrufe;
      std::this_thread::sleep_for(dauer);
      return Treffer{{}, {tcp::endpoint(boost::asio::ip::address_v4::loopback(), ziel)}};
    };
  }
};

const std::string zeitUeberschritten =
    boost::system::error_code(boost::asio::error::timed_out).message();

TEST_F(Relais, HaengendeNamenssucheHaeltWederAndereVerbindungenNochDasRelaisAuf) {
  // A lookup that never comes back in this test's life.
  LangsameSuche nie{std::chrono::hours(24)};
  auto langsam = starte("langsam.test:1", 0, 0, {nie.suche(), 300ms});
  LangsameSuche numerisch{0ms};
  auto schnell = starte("127.0.0.1:" + std::to_string(server.local_endpoint().port()), 0, 0,
                        {numerisch.suche(), 300ms});

  auto t = Uhr::now();
  std::vector<tcp::socket> wartend;
  for (int i = 0; i < 2; ++i) wartend.push_back(testhilfe::verbinde(k, port(*langsam)));
  ASSERT_TRUE(testhilfe::warteBis([&] { return langsam->Versuche == 2 && *nie.aufrufe == 1; }));

  // Meanwhile a numeric target is dialled at once and relays.
  auto client = testhilfe::verbinde(k, port(*schnell));
  auto s = testhilfe::nimmAn(server, 5s);
  ASSERT_TRUE(s);
  testhilfe::sende(client, testhilfe::hex("02 01 00"));
  EXPECT_EQ(testhilfe::lies(*s, 3), testhilfe::hex("02 01 00"));
  EXPECT_EQ(*numerisch.aufrufe, 0) << "a numeric host is never looked up";

  for (auto& w : wartend) EXPECT_TRUE(testhilfe::liesBisEnde(w).geschlossen);
  EXPECT_GE(Uhr::now() - t, 300ms);
  EXPECT_LT(Uhr::now() - t, 8s) << "the dial limit covers the lookup";
  EXPECT_TRUE(testhilfe::warteBis([&] { return langsam->Verbindungen == 0; }));
  EXPECT_EQ(langsam->Letzte.Lade(),
            "Fehler: Server langsam.test:1 nicht erreichbar (" + zeitUeberschritten + ")");
}

// The threads of this process.
std::size_t faeden() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(Relais, VieleWartendeTeilenSichEineHaengendeNamenssucheUndEndenAnIhrerFrist) {
  LangsameSuche nie{std::chrono::hours(24)};
  constexpr auto frist = 2s;
  auto p = starte("haengt.test:1", 0, 0, {nie.suche(), frist});
  const auto vorher = faeden();
  const auto t = Uhr::now();
  std::vector<tcp::socket> wartend;
  for (int i = 0; i < 250; ++i) wartend.push_back(testhilfe::verbinde(k, port(*p)));
  ASSERT_TRUE(testhilfe::warteBis([&] { return p->Versuche == 250; }, 60s));
  EXPECT_EQ(*nie.aufrufe, 1) << "one lookup for the name, however many wait for it";
  EXPECT_LE(faeden(), vorher + 1) << "one lookup thread at most";

  for (auto& w : wartend) EXPECT_TRUE(testhilfe::liesBisEnde(w, 60s).geschlossen);
  EXPECT_GE(Uhr::now() - t, frist);
  EXPECT_TRUE(testhilfe::warteBis([&] { return p->Verbindungen == 0; }));
  EXPECT_EQ(p->Letzte.Lade(),
            "Fehler: Server haengt.test:1 nicht erreichbar (" + zeitUeberschritten + ")");
  EXPECT_EQ(*nie.aufrufe, 1);
}

TEST_F(Relais, EinErgebnisDerNamenssucheGiltNurFuerIhreWartenden) {
  LangsameSuche sofort{0ms, server.local_endpoint().port()};
  auto p = starte("neu.test:7", 0, 0, {sofort.suche(), 5s});
  for (int i = 1; i <= 3; ++i) {
    auto client = testhilfe::verbinde(k, port(*p));
    ASSERT_TRUE(testhilfe::nimmAn(server, 5s));
    EXPECT_EQ(*sofort.aufrufe, i) << "each later connection looks the name up afresh";
  }
}

// A lookup that answers (with the live server) only after its dial has ended,
// by the dial's time limit or by Stopp: the answer is never dialled, and
// `Letzte` tells the time-out or, after Stopp, nothing.
struct SpaeteSuche {
  std::string name;
  std::string serverText;
  std::chrono::milliseconds frist;  // the dial's time limit
  bool stoppen;                     // Stopp while the lookup runs
  std::string letzte;               // `Letzte` afterwards
};

class SpaeteNamenssuche : public Relais, public ::testing::WithParamInterface<SpaeteSuche> {};

TEST_P(SpaeteNamenssuche, IhreAntwortWirdNichtGewaehlt) {
  const auto& fall = GetParam();
  LangsameSuche spaet{700ms, server.local_endpoint().port()};
  auto p = starte(fall.serverText, 0, 0, {spaet.suche(), fall.frist});
  auto client = testhilfe::verbinde(k, port(*p));
  if (fall.stoppen) {
    ASSERT_TRUE(testhilfe::warteBis([&] { return *spaet.aufrufe == 1; }));
    testhilfe::stoppe(*p);
  }
  EXPECT_TRUE(testhilfe::liesBisEnde(client).geschlossen);
  if (fall.stoppen) {
    EXPECT_TRUE(testhilfe::warteBis([&] { return p->Verbindungen == 0; }, 500ms))
        << "Stopp ends the wait for the lookup";
  }
  EXPECT_FALSE(testhilfe::nimmAn(server, 2s)) << "the late answer must not be dialled";
  EXPECT_EQ(p->Letzte.Lade(), fall.letzte);
}

INSTANTIATE_TEST_SUITE_P(
    Relais, SpaeteNamenssuche,
    ::testing::Values(
        SpaeteSuche{"NachDerFrist", "spaet.test", 200ms, false,
                    "Fehler: Server spaet.test:25565 nicht erreichbar (" + zeitUeberschritten + ")"},
        SpaeteSuche{"NachStopp", "spaet.test:7", 5s, true, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(Relais, NachEinemFehlerBeimAnnehmenWirdWeiterAngenommen) {
  auto p = starteZumServer();
  tcp::socket client(k);
  client.open(tcp::v4());
  // The relay thread's first wait for events comes before the posted marker.
  // UndefinedBehaviorSanitizer checks an object's type on the first call
  // through its vtable with a pipe of its own: without descriptors that check
  // would fail and report the relay's event loop as a broken object.
  std::promise<void> gewartet;
  boost::asio::post(relais.kontext, [&] { gewartet.set_value(); });
  gewartet.get_future().wait();

  // Use up every descriptor the process may have, so the relay's accept fails.
  rlimit vorher{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &vorher), 0);
  rlimit knapp = vorher;
  knapp.rlim_cur = std::min<rlim_t>(vorher.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &knapp), 0);
  std::vector<int> belegt;
  for (int fd; belegt.size() < 1024 && (fd = dup(0)) >= 0;) belegt.push_back(fd);
  client.connect({boost::asio::ip::address_v4::loopback(), port(*p)});
  std::this_thread::sleep_for(300ms);
  for (int fd : belegt) close(fd);
  setrlimit(RLIMIT_NOFILE, &vorher);

  EXPECT_TRUE(testhilfe::nimmAn(server)) << "the listener must accept again";
  EXPECT_EQ(p->Versuche, 1);
}

// Connections are spread over the relay threads in turn, each relays on its
// own thread, and Stopp closes the connections of every thread.
TEST(RelaisAufMehrerenFaeden, VerteiltReihumUndStopptAufJedemFaden) {
  testhilfe::Faden eins, zwei;
  boost::asio::io_context k;
  auto server = testhilfe::lauscher(k);
  auto [p, fehler] = Starte(std::vector<boost::asio::any_io_executor>{eins.kontext.get_executor(),
                                                                     zwei.kontext.get_executor()},
                            "127.0.0.1:" + std::to_string(server.local_endpoint().port()), 0, 0);
  ASSERT_TRUE(p) << fehler;
  const auto relais = p->lns.front().local_endpoint().port();
  std::vector<tcp::socket> clients, gegenueber;
  for (char i = 0; i < 4; ++i) {
    clients.push_back(testhilfe::verbinde(k, relais));
    const std::string erstes{'\x02', '\x01', static_cast<char>('a' + i)};
    testhilfe::sende(clients.back(), erstes);
    auto s = testhilfe::nimmAn(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(testhilfe::lies(*s, 3), Bytes(erstes.begin(), erstes.end()));
    gegenueber.push_back(std::move(*s));
  }
  for (auto* f : {&eins, &zwei}) {
    std::promise<std::size_t> offen;
    boost::asio::post(f->kontext, [&] { offen.set_value(p->BereichVon(f->kontext.get_executor()).offen.size()); });
    EXPECT_EQ(offen.get_future().get(), 4u) << "two connections with two sockets each on every thread";
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    testhilfe::sende(gegenueber[i], std::string(1, static_cast<char>('A' + i)));
    EXPECT_EQ(testhilfe::lies(clients[i], 1), Bytes{static_cast<std::uint8_t>('A' + i)});
  }
  testhilfe::stoppe(*p);
  for (auto& c : clients) EXPECT_TRUE(testhilfe::liesBisEnde(c).geschlossen);
  for (auto& s : gegenueber) EXPECT_TRUE(testhilfe::liesBisEnde(s).geschlossen);
  EXPECT_TRUE(testhilfe::warteBis([&] { return p->Verbindungen == 0; }));
}


// A server connection registered on the relay thread as if it had been there
// since `seit`, with the round trip `us`.
struct FesterRundlauf final : Schliessbar {
  FesterRundlauf(std::int64_t s, std::int64_t u) : stand{s, u} {}
  void schliesseJetzt() override {}
  std::optional<Rundlaufstand> miss() override { return stand; }
  Rundlaufstand stand;
};

// Runs `arbeit` on the relay's thread and waits for it.
template <class F>
void aufDemRelais(testhilfe::Faden& f, F arbeit) {
  std::promise<void> fertig;
  boost::asio::post(f.kontext, [&] {
    arbeit();
    fertig.set_value();
  });
  fertig.get_future().wait();
}

// The play connection's round trip stands while a server-list ping comes and
// goes beside it: neither the newer connection's dial nor its samples replace
// it. Once the play connection is gone, the other one's figure counts.
TEST_F(Relais, DieLaengerOffeneSerververbindungGibtDenRundlauf) {
  auto p = starteZumServer();
  auto& b = p->BereichVon(relais.kontext.get_executor());
  FesterRundlauf spiel(Uhr::now().time_since_epoch().count() - 60'000'000'000, 40'000);
  aufDemRelais(relais, [&] { b.offen.insert(&spiel); });
  ASSERT_TRUE(testhilfe::warteBis([&] { return p->Rundlauf == 40'000; }, 3s));

  auto [client, s] = verbindeDurch(*p);
  ASSERT_TRUE(s);
  ASSERT_TRUE(testhilfe::warteBis([&] { return p->Letzte.Lade() == "Minecraft verbunden, Server antwortet"; }));
  EXPECT_EQ(p->Rundlauf, 40'000) << "the list ping's dial time took the play connection's place";
  std::this_thread::sleep_for(2100ms);  // two samplings
  EXPECT_EQ(p->Rundlauf, 40'000) << "the newer connection's figure took the older one's place";

  aufDemRelais(relais, [&] { b.offen.erase(&spiel); });
  EXPECT_TRUE(testhilfe::warteBis([&] { return p->Rundlauf >= 0 && p->Rundlauf < 10'000; }, 3s))
      << "the loopback connection's own round trip, not " << p->Rundlauf;
}

}  // namespace
}  // namespace lagomat
