// The program's settings file across runs, and the app window it opens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "hilfen/browser.hpp"
#include "hilfen/programm.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::TempOrdner;
namespace fs = std::filesystem;

// Where a run keeps its settings: on Linux the folder that XDG_CONFIG_HOME
// names; under Wine the prefix's "AppData", which Wine takes from the prefix,
// not from the environment, so the runs of one test share a prefix.
struct Konfig {
  TempOrdner t;
  std::shared_ptr<testhilfe::WinePrefix> wine =
      testhilfe::unterWine() ? std::make_shared<testhilfe::WinePrefix>() : nullptr;

  fs::path datei() const { return (wine ? wine->appData() : t.pfad()) / "Lagomat" / "einstellungen.json"; }
  std::vector<std::string> umgebung() const { return {"XDG_CONFIG_HOME=" + t.text()}; }
};

TEST(Einstellungsdatei, UeberlebtDenNeustart) {
  Konfig konfig;
  const auto datei = konfig.datei();
  {
    Programm p{{"-keinfenster", "-ui", "0"}, konfig.umgebung(), konfig.wine};
    const auto& api = p.steuerung();
    api.status();
    EXPECT_FALSE(fs::exists(datei)) << "nothing is written before a change";
    api.ping(R"({"Ping":250})");
    EXPECT_EQ(testhilfe::liesDatei(datei), R"({"server":"mc.hypixel.net","port":25565,"ping":250})");
    boost::asio::io_context k;
    auto belegt = testhilfe::lauscher(k);
    const auto port = belegt.local_endpoint().port();
    api.start(testhilfe::startKoerper("a&b:1", port, 300));
    EXPECT_EQ(testhilfe::liesDatei(datei), R"({"server":"a\u0026b:1","port":)" + std::to_string(port) + R"(,"ping":300})")
        << "a failed start still stores what was entered";
  }
  Programm p{{"-keinfenster", "-ui", "0"}, konfig.umgebung(), konfig.wine};
  auto status = p.steuerung().status().body;
  EXPECT_NE(status.find(R"("einst":{"server":"a\u0026b:1",)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"(,"ping":300})"), std::string::npos) << status;
}

// The options through HTTP: /erweitert saves them as further members, which
// the next run loads; a bad one changes nothing; "Aussetzer jetzt" without a
// relay only answers. Back at the defaults the file has its three members again.
TEST(Einstellungsdatei, OptionenUeberlebenDenNeustart) {
  Konfig konfig;
  const auto datei = konfig.datei();
  const std::string drei = R"({"server":"mc.hypixel.net","port":25565,"ping":100)";
  const std::string mitOptionen = drei + R"(,"ziel":true,"aussetzerAlle":30,"aussetzerDauer":2000})";
  const auto dokument = R"({"einst":)" + mitOptionen + R"(,"laeuft":false,"meldung":"Aus","verbindungen":0})" "\n";
  {
    Programm p{{"-keinfenster", "-ui", "0"}, konfig.umgebung(), konfig.wine};
    const auto& api = p.steuerung();
    auto a = api.rufe("/erweitert", R"({"aussetzerDauer":2000,"ziel":true,"aussetzerAlle":30})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.kopf["content-type"], "application/json");
    EXPECT_EQ(a.body, dokument);
    EXPECT_EQ(testhilfe::liesDatei(datei), mitOptionen);
    EXPECT_EQ(api.rufe("/erweitert", R"({"ziel":false,"schwankung":501})").body, dokument);
    EXPECT_EQ(api.rufe("/aussetzer", "", "GET").body, dokument);
    EXPECT_EQ(testhilfe::liesDatei(datei), mitOptionen);
  }
  Programm p{{"-keinfenster", "-ui", "0"}, konfig.umgebung(), konfig.wine};
  const auto& api = p.steuerung();
  EXPECT_EQ(api.status().body, dokument);
  api.rufe("/erweitert", R"({"ziel":false,"aussetzerAlle":0,"aussetzerDauer":1000})");
  EXPECT_EQ(testhilfe::liesDatei(datei), drei + "}");
}

// A settings file that exists but cannot be read: the program starts as
// usual with the built-in settings, answers, saves without a word and ends
// through its watchdog with code 0.
struct Unlesbar {
  std::string name;
  std::function<void(const fs::path&)> lege;  // puts the unreadable thing at the file's path
  bool nurLinux;                               // a thing Wine's files cannot show
};

void PrintTo(const Unlesbar& u, std::ostream* aus) { *aus << u.name; }

class UnlesbareEinstellungen : public ::testing::TestWithParam<Unlesbar> {};

TEST_P(UnlesbareEinstellungen, DasProgrammStartetMitDenEingebautenWerten) {
  if (GetParam().nurLinux && testhilfe::unterWine()) GTEST_SKIP() << "a Linux file system's own case";
  Konfig konfig;
  fs::create_directories(konfig.datei().parent_path());
  GetParam().lege(konfig.datei());
  Programm p{{"-keinfenster", "-ui", "0"}, konfig.umgebung(), konfig.wine};
  EXPECT_EQ(p.ersteZeile(), testhilfe::oberflaechenZeile(p.steuerPort()));
  const auto& api = p.steuerung();
  auto status = api.status();
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find(R"("einst":{"server":"mc.hypixel.net","port":25565,"ping":100})"),
            std::string::npos) << status.body;
  EXPECT_EQ(api.ping(R"({"Ping":250})").status, 200) << "a save that fails is silent";
  api.ende();
  auto code = p.ende(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Einstellungsdatei, UnlesbareEinstellungen,
    ::testing::Values(
        Unlesbar{"Ordner", [](const fs::path& d) { fs::create_directory(d); }, false},
        Unlesbar{"EinAusgabeFehler", [](const fs::path& d) { fs::create_symlink("/proc/self/mem", d); }, true},
        Unlesbar{"Linkschleife", [](const fs::path& d) { fs::create_symlink(d, d); }, true}),
    [](const auto& info) { return info.param.name; });

// Under Wine: a virus scanner holds the settings file open, without delete
// sharing, just as the program saves over it. The save waits for it.
TEST(Einstellungsdatei, EinKurzGehaltenesZielWirdDochErsetzt) {
  if (!testhilfe::unterWine()) GTEST_SKIP() << "needs the Windows program under Wine (LAGOMAT_WINE_EXE)";
  Konfig konfig;
  const auto datei = konfig.datei();
  Programm p{{"-keinfenster", "-ui", "0"}, konfig.umgebung(), konfig.wine};
  p.steuerung().ping(R"({"Ping":250})");
  ASSERT_TRUE(fs::exists(datei));

  // The holder runs in the program's prefix and lets go shortly after the
  // program has begun to save.
  const auto halter = testhilfe::falscherBrowser().parent_path() / "halte_datei.exe";
  const std::string windowsDatei = std::string("C:\\users\\") + testhilfe::WinePrefix::benutzer +
                                   "\\AppData\\Roaming\\Lagomat\\einstellungen.json";
  testhilfe::Prozess halten(testhilfe::wineStart(*konfig.wine, halter.string(), {windowsDatei}));
  ASSERT_EQ(halten.zeile(30s, true), "gehalten");

  const auto port = testhilfe::freierPort();
  const auto neu = testhilfe::startKoerper("127.0.0.1:1", port, 300);
  p.steuerung().start(neu);
  ASSERT_EQ(halten.ende(30s).value_or(-1), 0) << "the holder let go";
  EXPECT_EQ(testhilfe::liesDatei(datei), neu);
}

TEST(Einstellungsdatei, OhneKonfigurationsordnerLaeuftEsMitStandardwerten) {
  if (testhilfe::unterWine()) GTEST_SKIP() << "Wine always names \"AppData\" from its prefix";
  Programm p{{"-keinfenster", "-ui", "0"}, {"XDG_CONFIG_HOME=", "HOME="}};
  p.steuerung().ping(R"({"Ping":7})");
  auto status = p.steuerung().status().body;
  EXPECT_NE(status.find(R"("einst":{"server":"mc.hypixel.net","port":25565,"ping":7})"), std::string::npos)
      << status;
}

// Children of `pid` that have ended but were never reaped (zombies).
int zombies(pid_t pid) {
  int anzahl = 0;
  for (const auto& eintrag : fs::directory_iterator("/proc")) {
    std::ifstream f(eintrag.path() / "stat");
    std::string zeile;
    if (!std::getline(f, zeile)) continue;
    // "pid (name) state ppid ...": the name may hold blanks, so read after ")".
    std::istringstream rest(zeile.substr(zeile.rfind(')') + 1));
    char zustand = 0;
    pid_t eltern = 0;
    rest >> zustand >> eltern;
    if (eltern == pid && zustand == 'Z') ++anzahl;
  }
  return anzahl;
}

// Fake browsers: scripts that write their arguments, one per line, to a file.
class Fenster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testhilfe::unterWine()) GTEST_SKIP() << "POSIX browsers; the Windows launcher has tests of its own";
  }
  void browser(const std::string& name) { testhilfe::argumentSkript(bin.pfad() / name); }
  std::optional<std::vector<std::string>> aufruf(const std::string& name) {
    return testhilfe::aufgezeichneteArgumente(bin.pfad() / name, 3s);
  }
  std::string starte(std::vector<std::string> argumente, const std::string& cache) {
    programm.emplace(argumente, std::vector<std::string>{"PATH=" + bin.text(), "XDG_CACHE_HOME=" + cache});
    return "http://" + programm->adresse() + "/";
  }

  TempOrdner bin, cache;
  std::optional<Programm> programm;
};

TEST_F(Fenster, ErsterBrowserNachReihenfolgeMitAppArgumentenUndKlasse) {
  browser("chromium");
  browser("google-chrome");
  const std::string ordner = cache.text() + "/mit Leer zeichen";
  auto url = starte({"-ui", "0"}, ordner);
  auto args = aufruf("google-chrome");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, testhilfe::linuxFensterArgumente(url, ordner + "/Lagomat/fenster"));
  EXPECT_FALSE(aufruf("chromium")) << "only the first browser found is started";
  // The fake browser has ended by now; the program must not leave it a zombie.
  EXPECT_TRUE(testhilfe::warteBis([&] { return zombies(programm->pid()) == 0; }, 5s));
}

TEST_F(Fenster, OhneBrowserDieStandardanwendung) {
  browser("xdg-open");
  auto url = starte({"-ui", "0"}, cache.text());
  auto args = aufruf("xdg-open");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{url});
}

TEST_F(Fenster, KeinfensterStartetNichts) {
  browser("microsoft-edge");
  browser("xdg-open");
  starte({"-keinfenster", "-ui", "0"}, cache.text());
  EXPECT_FALSE(aufruf("microsoft-edge"));
  EXPECT_FALSE(aufruf("xdg-open"));
}

TEST_F(Fenster, EinVerzeichnisMitBrowsernamenWirdUebersprungen) {
  fs::create_directory(bin.pfad() / "microsoft-edge");
  browser("chromium-browser");
  starte({"-ui", "0"}, cache.text());
  EXPECT_TRUE(aufruf("chromium-browser"));
}

}  // namespace
