// The program's settings file across runs, and the app window it opens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "hilfen/programm.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::TempOrdner;
namespace fs = std::filesystem;

std::string lies(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Another program run beside the one under test, its standard output read
// line by line; ended at the end of the test if it has not ended by itself.
class Nebenprogramm {
 public:
  Nebenprogramm(std::vector<std::string> argumente, const std::vector<std::string>& umgebung) {
    int aus[2];
    if (pipe(aus) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_adddup2(&aktionen, aus[1], 1);
    posix_spawn_file_actions_addclose(&aktionen, aus[0]);
    std::vector<char*> argv;
    for (auto& a : argumente) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = testhilfe::umgebungMit(umgebung);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int fehler = posix_spawnp(&pid_, argv[0], &aktionen, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&aktionen);
    close(aus[1]);
    aus_ = aus[0];
    if (fehler != 0) throw std::runtime_error("spawn");
  }

  ~Nebenprogramm() {
    if (!code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(aus_);
  }

  // The next line on standard output, read within the deadline.
  std::string zeile(std::chrono::milliseconds frist) {
    std::string z;
    const auto ende = testhilfe::Uhr::now() + frist;
    char c = 0;
    while (testhilfe::Uhr::now() < ende) {
      pollfd p{aus_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (read(aus_, &c, 1) != 1 || c == '\n') break;
      if (c != '\r') z.push_back(c);
    }
    return z;
  }

  // The exit code, once the process has ended within the deadline.
  std::optional<int> ende(std::chrono::milliseconds frist) {
    testhilfe::warteBis([&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }, frist);
    return code_;
  }

 private:
  pid_t pid_ = 0;
  int aus_ = -1;
  std::optional<int> code_;
};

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
    p.rufe("/status", "", "GET");
    EXPECT_FALSE(fs::exists(datei)) << "nothing is written before a change";
    p.rufe("/ping", R"({"Ping":250})");
    EXPECT_EQ(lies(datei), R"({"server":"mc.hypixel.net","port":25565,"ping":250})");
    boost::asio::io_context k;
    auto belegt = testhilfe::lauscher(k);
    const auto port = belegt.local_endpoint().port();
    p.rufe("/start", R"({"server":"a&b:1","port":)" + std::to_string(port) + R"(,"ping":300})");
    EXPECT_EQ(lies(datei), R"({"server":"a\u0026b:1","port":)" + std::to_string(port) + R"(,"ping":300})")
        << "a failed start still stores what was entered";
  }
  Programm p{{"-keinfenster", "-ui", "0"}, konfig.umgebung(), konfig.wine};
  auto status = p.rufe("/status", "", "GET").body;
  EXPECT_NE(status.find(R"("einst":{"server":"a\u0026b:1",)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"(,"ping":300})"), std::string::npos) << status;
}

TEST(Einstellungsdatei, StartWaehrendEinerLaeuftSchreibtNichts) {
  Konfig konfig;
  Programm p{{"-keinfenster", "-ui", "0"}, konfig.umgebung(), konfig.wine};
  p.rufe("/start", R"({"server":"127.0.0.1:1","port":0,"ping":5})");
  const auto vorher = lies(konfig.datei());
  EXPECT_NE(vorher, "");
  p.rufe("/start", R"({"server":"127.0.0.1:2","port":0,"ping":6})");
  EXPECT_EQ(lies(konfig.datei()), vorher);
}

// Under Wine: a virus scanner holds the settings file open, without delete
// sharing, just as the program saves over it. The save waits for it.
TEST(Einstellungsdatei, EinKurzGehaltenesZielWirdDochErsetzt) {
  if (!testhilfe::unterWine()) GTEST_SKIP() << "needs the Windows program under Wine (LAGOMAT_WINE_EXE)";
  Konfig konfig;
  const auto datei = konfig.datei();
  Programm p{{"-keinfenster", "-ui", "0"}, konfig.umgebung(), konfig.wine};
  p.rufe("/ping", R"({"Ping":250})");
  ASSERT_TRUE(fs::exists(datei));

  // The holder runs in the program's prefix and lets go shortly after the
  // program has begun to save.
  const auto halter = testhilfe::falscherBrowser().parent_path() / "halte_datei.exe";
  const std::string windowsDatei = std::string("C:\\users\\") + testhilfe::WinePrefix::benutzer +
                                   "\\AppData\\Roaming\\Lagomat\\einstellungen.json";
  Nebenprogramm halten({"wine", halter.string(), windowsDatei}, konfig.wine->umgebung());
  ASSERT_EQ(halten.zeile(30s), "gehalten");

  const auto port = testhilfe::freierPort();
  const auto neu = R"({"server":"127.0.0.1:1","port":)" + std::to_string(port) + R"(,"ping":300})";
  p.rufe("/start", neu);
  ASSERT_EQ(halten.ende(30s).value_or(-1), 0) << "the holder let go";
  EXPECT_EQ(lies(datei), neu);
}

TEST(Einstellungsdatei, OhneKonfigurationsordnerLaeuftEsMitStandardwerten) {
  if (testhilfe::unterWine()) GTEST_SKIP() << "Wine always names \"AppData\" from its prefix";
  Programm p{{"-keinfenster", "-ui", "0"}, {"XDG_CONFIG_HOME=", "HOME="}};
  p.rufe("/ping", R"({"Ping":7})");
  auto status = p.rufe("/status", "", "GET").body;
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
  void browser(const std::string& name) {
    const auto pfad = bin.pfad() / name;
    // Written under another name and renamed, so the test never reads half a list.
    std::ofstream(pfad) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.neu\"\n"
                           "/bin/mv -f \"$0.neu\" \"$0.args\"\n";
    fs::permissions(pfad, fs::perms::owner_all);
  }
  std::optional<std::vector<std::string>> aufruf(const std::string& name) {
    const auto datei = bin.pfad() / (name + ".args");
    if (!testhilfe::warteBis([&] { return fs::exists(datei) && fs::file_size(datei) > 0; }, 3s))
      return std::nullopt;
    std::vector<std::string> zeilen;
    std::ifstream f(datei);
    for (std::string z; std::getline(f, z);) zeilen.push_back(z);
    return zeilen;
  }
  std::string starte(std::vector<std::string> argumente, const std::string& cache) {
    programm.emplace(argumente, std::vector<std::string>{"PATH=" + bin.text(), "XDG_CACHE_HOME=" + cache});
    return "http://" + programm->adresse() + "/";
  }

  TempOrdner bin, cache;
  std::optional<Programm> programm;
};

TEST_F(Fenster, ErsterBrowserNachReihenfolgeMitFuenfArgumenten) {
  browser("chromium");
  browser("google-chrome");
  const std::string ordner = cache.text() + "/mit Leer zeichen";
  auto url = starte({"-ui", "0"}, ordner);
  auto args = aufruf("google-chrome");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"--app=" + url,
                                             "--user-data-dir=" + ordner + "/Lagomat/fenster",
                                             "--window-size=460,640", "--no-first-run",
                                             "--no-default-browser-check"}));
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
