// The Windows program's app window launcher, under Wine: stand-in browsers in
// the prefix's program folders record how the program started them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "hilfen/browser.hpp"
#include "hilfen/programm.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::WinePrefix;
namespace fs = std::filesystem;

enum class Ort { programmeX86, programme, lokal };
enum class Browser { edge, chrome };

struct Platz {
  Ort ort;
  Browser browser;
  bool alsOrdner = false;  // a folder where the .exe would be
};

class FensterWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testhilfe::unterWine()) GTEST_SKIP() << "needs the Windows program under Wine (LAGOMAT_WINE_EXE)";
  }

  // Where the launcher looks for `p` in the prefix.
  fs::path pfad(const Platz& p) const {
    fs::path basis = p.ort == Ort::programmeX86 ? wine->programmeX86()
                     : p.ort == Ort::programme  ? wine->programme()
                                                : wine->localAppData();
    return basis / (p.browser == Browser::edge ? "Microsoft/Edge/Application/msedge.exe"
                                               : "Google/Chrome/Application/chrome.exe");
  }

  void lege(const Platz& p) {
    fs::create_directories(p.alsOrdner ? pfad(p) : pfad(p).parent_path());
    if (!p.alsOrdner) fs::copy_file(testhilfe::falscherBrowser(), pfad(p));
  }

  // The arguments a stand-in browser recorded, once it has within `frist`.
  static std::optional<std::vector<std::string>> aufruf(const fs::path& exe, std::chrono::milliseconds frist) {
    return testhilfe::aufgezeichneteArgumente(exe, frist);
  }

  std::string starte(std::vector<std::string> umgebung = {}, std::vector<std::string> argumente = {"-ui", "0"}) {
    programm.emplace(std::move(argumente), std::move(umgebung), wine);
    return "http://" + programm->adresse() + "/";
  }

  std::shared_ptr<WinePrefix> wine;
  std::optional<Programm> programm;
};

TEST_F(FensterWindows, ErsterKandidatNachOrtDannBrowser) {
  struct Fall {
    std::vector<Platz> plaetze;
    std::size_t gestartet;  // index into plaetze
  };
  for (const auto& f : std::vector<Fall>{
           {{{Ort::programmeX86, Browser::chrome}, {Ort::programmeX86, Browser::edge}}, 1},
           // The location goes before the browser.
           {{{Ort::programme, Browser::edge}, {Ort::programmeX86, Browser::chrome}}, 1},
           {{{Ort::lokal, Browser::edge}, {Ort::programme, Browser::chrome}}, 1},
           // A per-user installation when nothing is installed for all users.
           {{{Ort::lokal, Browser::chrome}}, 0},
           // A folder passes the existence test, fails to start, and the next one is tried.
           {{{Ort::programmeX86, Browser::edge, true}, {Ort::lokal, Browser::chrome}}, 1},
       }) {
    programm.reset();
    wine = std::make_shared<WinePrefix>();
    for (const auto& p : f.plaetze) lege(p);
    const auto url = starte();
    const auto erwartet = pfad(f.plaetze[f.gestartet]);
    auto args = aufruf(erwartet, 30s);
    ASSERT_TRUE(args) << erwartet;
    const std::string profil = std::string("C:\\users\\") + WinePrefix::benutzer + "\\AppData\\Local\\Lagomat\\fenster";
    EXPECT_EQ(*args, testhilfe::fensterArgumente(url, profil))
        << erwartet << ": five arguments, the profile path with its blank as one";
    for (std::size_t i = 0; i < f.plaetze.size(); ++i) {
      if (i != f.gestartet) {
        EXPECT_FALSE(aufruf(pfad(f.plaetze[i]), 2s)) << "only one browser starts";
      }
    }
  }
}

// The browser starts in the system folder, not in the program's: a browser
// that lingers keeps no folder of the player's in use.
TEST_F(FensterWindows, BrowserStartetImSystemordner) {
  wine = std::make_shared<WinePrefix>();
  const Platz edge{Ort::programme, Browser::edge};
  lege(edge);
  starte();
  ASSERT_TRUE(aufruf(pfad(edge), 30s));
  auto datei = pfad(edge);
  datei += ".ordner";
  std::ifstream f(datei);
  std::string ordner;
  std::getline(f, ordner);
  std::transform(ordner.begin(), ordner.end(), ordner.begin(), [](unsigned char z) { return std::tolower(z); });
  EXPECT_EQ(ordner, "c:\\windows\\system32");
}

TEST_F(FensterWindows, KeinfensterStartetNichts) {
  wine = std::make_shared<WinePrefix>();
  const Platz edge{Ort::programmeX86, Browser::edge};
  lege(edge);
  starte({}, {"-keinfenster", "-ui", "0"});
  EXPECT_FALSE(aufruf(pfad(edge), 3s));
}

// Without Edge and Chrome the address goes to the default browser through
// rundll32; Wine hands it on to the host's opener, here a stand-in script.
TEST_F(FensterWindows, OhneBrowserDieStandardanwendungUndDasProgrammDientWeiter) {
  wine = std::make_shared<WinePrefix>();
  testhilfe::TempOrdner bin;
  const auto oeffner = bin.pfad() / "xdg-open";
  testhilfe::argumentSkript(oeffner);
  const auto url = starte({"PATH=" + bin.text() + ":" + testhilfe::umgebungsWert("PATH")});
  auto args = aufruf(oeffner, 30s);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{url});
  EXPECT_EQ(programm->steuerung().status().status, 200);
  EXPECT_FALSE(programm->ende(1s)) << "the program keeps serving";
}

// A rundll32.exe lying beside the program, as a download may, is never the one
// started: the address goes to the system's rundll32, and so to the default
// browser.
TEST_F(FensterWindows, Rundll32nebenDemProgrammBleibtUngestartet) {
  wine = std::make_shared<WinePrefix>();
  const auto downloads = wine->localAppData().parent_path().parent_path() / "Downloads";
  fs::create_directories(downloads);
  const std::string original = testhilfe::umgebungsWert("LAGOMAT_WINE_EXE");
  const auto kopie = downloads / "lagomat.exe";
  fs::copy_file(original, kopie);
  const auto gepflanzt = downloads / "rundll32.exe";
  fs::copy_file(testhilfe::falscherBrowser(), gepflanzt);
  testhilfe::TempOrdner bin;
  const auto oeffner = bin.pfad() / "xdg-open";
  testhilfe::argumentSkript(oeffner);

  // The copy is the program this one start runs.
  setenv("LAGOMAT_WINE_EXE", kopie.c_str(), 1);
  std::string url;
  try {
    url = starte({"PATH=" + bin.text() + ":" + testhilfe::umgebungsWert("PATH")});
  } catch (...) {
    setenv("LAGOMAT_WINE_EXE", original.c_str(), 1);
    throw;
  }
  setenv("LAGOMAT_WINE_EXE", original.c_str(), 1);

  auto args = aufruf(oeffner, 30s);
  ASSERT_TRUE(args) << "the page still opens";
  EXPECT_EQ(*args, std::vector<std::string>{url});
  EXPECT_FALSE(aufruf(gepflanzt, 2s)) << "the planted rundll32.exe was started";
}

}  // namespace
