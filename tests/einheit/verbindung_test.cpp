// Every way out of the connection handler, reached on cue: streams that fail
// at their n-th dial, read or write, and Stopp at each phase. Each exit must
// leave the count at 0, both connections closed, `Letzte` as it says, nothing
// running, and every byte before the failure delivered.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "hilfen/stoerstrom.hpp"
#include "hilfen/stoppe.hpp"
#include "proxy/verbindung.hpp"

namespace lagomat {
namespace {

namespace asio = boost::asio;
using testhilfe::Art;
using testhilfe::Ausfall;
using testhilfe::Pruefnetz;
using testhilfe::Stoerstrom;
using Stuecke = std::vector<Bytes>;

const std::string ziel = "127.0.0.1:25565";
const std::string verbunden = "Minecraft verbunden, Server antwortet";

std::string nichtErreichbar(asio::error::basic_errors e) {
  return "Fehler: Server " + ziel + " nicht erreichbar (" + boost::system::error_code(e).message() + ")";
}

// The client's first frame (no handshake: passed on as read; the handler reads
// its length byte, then its body), the client's later pieces and the server's.
const Stuecke vomClient{{0x02, 0x05, 0x01}, {'a', '1'}, {'b', '2', '2'}, {'c'}};
const Stuecke vomServer{{'x', '9'}, {'y'}, {'z', '7', '7'}};

// The first `n` pieces as one byte sequence.
Bytes zusammen(const Stuecke& s, std::size_t n) {
  Bytes alles;
  for (std::size_t i = 0; i < n && i < s.size(); ++i) alles.insert(alles.end(), s[i].begin(), s[i].end());
  return alles;
}

bool istAnfang(const Bytes& teil, const Bytes& ganz) {
  return teil.size() <= ganz.size() && std::equal(teil.begin(), teil.end(), ganz.begin());
}

// One handler on a relay made by hand (no listener, so nothing else runs),
// with its client end and the server end it dials held by the test.
class Ausgang : public ::testing::Test {
 protected:
  void SetUp() override { neuesRelais({}); }

  // A relay to `ziel` that listens on `lns` (none: it only dials).
  void neuesRelais(Waehlen w, std::vector<asio::ip::tcp::acceptor> lns = {}) {
    p = std::make_shared<Proxy>(std::vector<asio::any_io_executor>{k.get_executor()}, std::move(w), ziel,
                                std::move(lns), 0);
  }

  void starte(const Stuecke& vorab = vomClient) {
    for (const auto& s : vorab) client.sende(s);
    asio::co_spawn(k, bearbeite(p, std::move(relaisEnde), "127.0.0.1", zielPort),
                   [this](std::exception_ptr e) {
                     EXPECT_FALSE(e);
                     fertig = true;
                   });
  }

  // Runs until no work is left; the bound only keeps a hang from holding the
  // suite and is no part of what is tested.
  void laufeAus() {
    k.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(k.stopped()) << "work left after the handler";
    k.restart();
  }

  // Stopp from another thread, as the control side calls it, while this one
  // runs the relay's executor.
  void stoppe() {
    auto arbeit = asio::make_work_guard(k);
    std::thread t([&] {
      testhilfe::stoppe(*p);
      asio::post(k, [&] { arbeit.reset(); });
    });
    laufeAus();
    t.join();
  }

  const Stoerstrom* server() const { return netz.angenommen.empty() ? nullptr : &netz.angenommen.front(); }

  // What every exit leaves behind.
  void pruefeAufgeraeumt() {
    EXPECT_TRUE(fertig) << "the handler did not end";
    EXPECT_EQ(netz.wartende, 0) << "a read, wait or dial is still pending";
    EXPECT_TRUE(p->BereichVon(k.get_executor()).offen.empty()) << "a stream is still registered";
    EXPECT_EQ(p->Verbindungen, 0);
    EXPECT_EQ(p->Versuche, 1);
    EXPECT_TRUE(client.gegenueber().zu) << "the client connection is open";
    if (server()) {
      EXPECT_TRUE(server()->gegenueber().zu) << "the server connection is open";
    }
  }

  asio::io_context k;
  Pruefnetz& netz = asio::use_service<Pruefnetz>(k);
  std::shared_ptr<Proxy> p;
  std::pair<Stoerstrom, Stoerstrom> paar = Stoerstrom::Paar(k.get_executor());
  Stoerstrom relaisEnde = std::move(paar.first);  // handed to the handler
  Stoerstrom& client = paar.second;                // the Minecraft client's end
  bool fertig = false;
  std::int64_t zielPort = 25565;  // the port the handler dials
};

// Exits before any byte is relayed: the dial fails or leads back, or the first
// frame cannot be read.
struct FruehFall {
  std::string name;
  std::optional<Ausfall> server, client;
  bool haengt = false;        // the dial never completes; the time limit is 0
  bool zurueck = false;       // the target is the relay's own listener
  std::string letzte;
  bool gewaehlt;              // a server connection was made
};
void PrintTo(const FruehFall& f, std::ostream* os) { *os << f.name; }

class FruehesEnde : public Ausgang, public ::testing::WithParamInterface<FruehFall> {};

TEST_P(FruehesEnde, SchliesstBeideSeitenOhneEinByteZuLeiten) {
  const auto& f = GetParam();
  if (f.haengt) neuesRelais(Waehlen{sucheImSystem, std::chrono::milliseconds(0)});
  if (f.zurueck) {
    // The handler dials the relay's own listener (`Ziel` names 25565 all the same).
    std::vector<asio::ip::tcp::acceptor> lns;
    lns.emplace_back(k, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    zielPort = lns.front().local_endpoint().port();
    neuesRelais({}, std::move(lns));
  }
  netz.haengt = f.haengt;
  netz.fuerGewaehlte = f.server;
  netz.begruessung = vomServer;
  if (f.client) relaisEnde.scheitereBei(*f.client);
  starte();
  laufeAus();

  pruefeAufgeraeumt();
  EXPECT_EQ(p->Letzte.Lade(), f.letzte);
  EXPECT_EQ(server() != nullptr, f.gewaehlt);
  EXPECT_TRUE(client.empfangen().empty());
  if (server()) {
    EXPECT_TRUE(server()->empfangen().empty()) << "the server got a byte";
  } else {
    EXPECT_EQ(client.gegenueber().lesungen, 0) << "read from the client before a dial";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ausgang, FruehesEnde,
    ::testing::Values(
        FruehFall{"WahlAbgelehnt", Ausfall{Art::verbinde, 0}, {}, false, false,
                  nichtErreichbar(asio::error::connection_refused), false},
        FruehFall{"WahlUeberFrist", {}, {}, true, false, nichtErreichbar(asio::error::timed_out), false},
        FruehFall{"ZielIstDasRelais", {}, {}, false, true,
                  "Fehler: Server " + ziel + " ist Lagomat selbst – dort den echten Server eintragen", false},
        FruehFall{"LaengeNichtLesbar", {}, Ausfall{Art::lies, 0}, false, false, verbunden, true},
        FruehFall{"KoerperNichtLesbar", {}, Ausfall{Art::lies, 1}, false, false, verbunden, true}),
    [](const auto& info) { return info.param.name; });

// Exits while relaying: one read or write fails on either connection. The
// direction that fails delivers exactly what came before the failure; the
// other one stops wherever the closing finds it, with nothing lost before that.
struct LeitFall {
  std::string name;
  bool amServer;  // the failing end is the one towards the server
  Ausfall ausfall;
  std::optional<std::size_t> anServer, anClient;  // pieces that arrive whole; none: any leading part
};
void PrintTo(const LeitFall& f, std::ostream* os) { *os << f.name; }

std::vector<LeitFall> leitFaelle() {
  std::vector<LeitFall> f;
  // Reads 0 and 1 of the client's end take the first frame (above).
  for (int n = 2; n <= 5; ++n)
    f.push_back({"ClientLesen" + std::to_string(n), false, {Art::lies, n}, std::size_t(n - 1), {}});
  for (int n = 0; n <= 3; ++n)
    f.push_back({"ServerLesen" + std::to_string(n), true, {Art::lies, n}, {}, std::size_t(n)});
  for (int n = 0; n <= 3; ++n)
    f.push_back({"ServerSchreiben" + std::to_string(n), true, {Art::schreibe, n}, std::size_t(n), {}});
  for (int n = 0; n <= 2; ++n)
    f.push_back({"ClientSchreiben" + std::to_string(n), false, {Art::schreibe, n}, {}, std::size_t(n)});
  return f;
}

void pruefeAngekommen(const Bytes& angekommen, const Stuecke& gesendet, std::optional<std::size_t> ganz) {
  if (ganz) {
    EXPECT_EQ(angekommen, zusammen(gesendet, *ganz));
  } else {
    EXPECT_TRUE(istAnfang(angekommen, zusammen(gesendet, gesendet.size())));
  }
}

class LeitEnde : public Ausgang, public ::testing::WithParamInterface<LeitFall> {};

TEST_P(LeitEnde, LiefertAllesVorDemFehlerUndSchliesstBeideSeiten) {
  const auto& f = GetParam();
  if (f.amServer) netz.fuerGewaehlte = f.ausfall;
  else relaisEnde.scheitereBei(f.ausfall);
  netz.begruessung = vomServer;
  starte();
  laufeAus();

  pruefeAufgeraeumt();
  EXPECT_EQ(p->Letzte.Lade(), verbunden);
  ASSERT_TRUE(server());
  EXPECT_TRUE(client.gegenueber().ohneVerzoegerung);
  EXPECT_TRUE(server()->gegenueber().ohneVerzoegerung);
  pruefeAngekommen(server()->empfangen(), vomClient, f.anServer);
  pruefeAngekommen(client.empfangen(), vomServer, f.anClient);
}

INSTANTIATE_TEST_SUITE_P(Ausgang, LeitEnde, ::testing::ValuesIn(leitFaelle()),
                         [](const auto& info) { return info.param.name; });

// Stopp in each phase of the handler. A stop before or during the dial drops
// its result; later ones close what is registered, and the handler ends.
enum class Phase { vorDemWaehlen, beimWaehlen, beimErstenPaket, beimLeiten };

struct StoppFall {
  std::string name;
  Phase phase;
  std::string letzte;
  std::size_t anServer, anClient;  // pieces that arrive whole
};
void PrintTo(const StoppFall& f, std::ostream* os) { *os << f.name; }

class StoppEnde : public Ausgang, public ::testing::WithParamInterface<StoppFall> {};

TEST_P(StoppEnde, SchliesstWasDaIstUndVerwirftDieWahl) {
  const auto& f = GetParam();
  netz.haengt = f.phase == Phase::beimWaehlen;
  netz.begruessung = vomServer;
  if (f.phase == Phase::vorDemWaehlen) stoppe();
  starte(f.phase == Phase::beimErstenPaket ? Stuecke{{0x02}} : vomClient);
  k.poll();  // up to where the handler waits
  if (f.phase != Phase::vorDemWaehlen) stoppe();
  laufeAus();

  pruefeAufgeraeumt();
  EXPECT_EQ(p->Letzte.Lade(), f.letzte);
  const bool gewaehlt = f.phase >= Phase::beimErstenPaket;
  EXPECT_EQ(server() != nullptr, gewaehlt);
  EXPECT_EQ(client.empfangen(), zusammen(vomServer, f.anClient));
  if (server()) {
    EXPECT_EQ(server()->empfangen(), zusammen(vomClient, f.anServer));
  } else {
    EXPECT_EQ(client.gegenueber().lesungen, 0) << "read from the client before a dial";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ausgang, StoppEnde,
    ::testing::Values(StoppFall{"VorDemWaehlen", Phase::vorDemWaehlen, "", 0, 0},
                      StoppFall{"BeimWaehlen", Phase::beimWaehlen, "", 0, 0},
                      StoppFall{"BeimErstenPaket", Phase::beimErstenPaket, verbunden, 0, 0},
                      StoppFall{"BeimLeiten", Phase::beimLeiten, verbunden, 4, 3}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lagomat
