// The Windows program started from a download folder where other downloads
// left DLLs named like system DLLs: none of them is loaded. Wine, told to
// prefer native DLLs for these names, searches the program's folder first as
// Windows does; each planted DLL leaves a marker file when loaded. The
// program meanwhile looks a name up over SRV (dnsmasq in a network namespace
// of the test's own), relays with a delay and answers its page, so every
// path that uses one of the three DLLs has run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "hilfen/namensraum.hpp"
#include "hilfen/programm.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::Uhr;
namespace fs = std::filesystem;

const std::vector<std::string> dlls = {"dnsapi.dll", "mswsock.dll", "winmm.dll"};
const std::string nativZuerst = "WINEDLLOVERRIDES=dnsapi,mswsock,winmm=n,b";

// The planted DLLs whose marker lies in `ordner`, in lower case: a marker is
// named as the DLL was asked for ("DNSAPI.dll"), and Wine's files keep case.
std::vector<std::string> geladen(const fs::path& ordner) {
  std::vector<std::string> namen;
  for (const auto& eintrag : fs::directory_iterator(ordner)) {
    auto name = eintrag.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char z) { return std::tolower(z); });
    const std::string endung = ".geladen";
    if (name.size() > endung.size() && name.ends_with(endung)) namen.push_back(name.substr(0, name.size() - endung.size()));
  }
  std::sort(namen.begin(), namen.end());
  return namen;
}

// Runs the program in `exe` for one start; LAGOMAT_WINE_EXE names it meanwhile.
struct AnderesProgramm {
  explicit AnderesProgramm(const fs::path& exe) : alt(testhilfe::umgebungsWert("LAGOMAT_WINE_EXE")) {
    setenv("LAGOMAT_WINE_EXE", exe.c_str(), 1);
  }
  ~AnderesProgramm() { setenv("LAGOMAT_WINE_EXE", alt.c_str(), 1); }
  std::string alt;
};

TEST(DllSuche, KeineDllAusDemProgrammordner) {
  if (!testhilfe::unterWine()) GTEST_SKIP() << "needs the Windows program under Wine (LAGOMAT_WINE_EXE)";
  testhilfe::TempOrdner ordner;
  if (auto grund = testhilfe::eigenerNamensdienst(ordner); !grund.empty()) GTEST_SKIP() << grund;
  boost::asio::io_context k;
  auto server = testhilfe::lauscher(k);
  const auto port = std::to_string(server.local_endpoint().port());
  auto dns = testhilfe::dnsmasq({"--srv-host=_minecraft._tcp.spiel.test,ziel.test," + port + ",0,0",
                                 "--host-record=ziel.test,127.0.0.1", "--local=/test/"});
  ASSERT_TRUE(dns) << "dnsmasq is not installed; the install script sets it up (package dnsmasq-base)";

  auto wine = std::make_shared<testhilfe::WinePrefix>();
  const auto downloads = wine->localAppData().parent_path().parent_path() / "Downloads";
  fs::create_directories(downloads);
  for (const auto& dll : dlls) fs::copy_file(testhilfe::falscheDlls() / dll, downloads / dll);
  const auto kopie = downloads / "lagomat.exe";
  fs::copy_file(testhilfe::umgebungsWert("LAGOMAT_WINE_EXE"), kopie);

  {
    std::optional<Programm> programm;
    {
      AnderesProgramm anders(kopie);
      programm.emplace(std::vector<std::string>{"-keinfenster", "-ui", "0"},
                       std::vector<std::string>{nativZuerst}, wine);
    }
    const auto& api = programm->steuerung();
    const auto seite = api.rufe("/", "", "GET");
    EXPECT_EQ(seite.status, 200);
    EXPECT_NE(seite.body.find("<html"), std::string::npos);

    // dnsmasq may still be starting: the start is tried until its lookup finds the record.
    const auto relais = testhilfe::freierPort();
    const std::string bereit = "Bereit – leitet an ziel.test:" + port + " weiter";
    std::string antwort;
    testhilfe::warteBis([&] {
      antwort = api.start("spiel.test", relais, 200).body;
      if (antwort.find(bereit) != std::string::npos) return true;
      api.stopp();
      return false;
    }, 20s);
    ASSERT_NE(antwort.find(bereit), std::string::npos) << antwort;

    auto c = testhilfe::verbinde(k, relais);
    auto s = testhilfe::nimmAn(server, 20s);
    ASSERT_TRUE(s) << "the relay did not dial the server it found over SRV";
    auto t = Uhr::now();
    testhilfe::sende(c, testhilfe::hex("02 01 00"));
    EXPECT_EQ(testhilfe::lies(*s, 3), testhilfe::hex("02 01 00"));
    EXPECT_GE(Uhr::now() - t, 100ms);
    t = Uhr::now();
    testhilfe::sende(*s, std::string("x"));
    EXPECT_EQ(testhilfe::lies(c, 1).size(), 1u);
    EXPECT_GE(Uhr::now() - t, 100ms);
  }
  EXPECT_EQ(geladen(downloads), std::vector<std::string>{}) << "DLLs loaded from the program's folder";

  // The control: a program that imports the three DLLs the ordinary way loads
  // the planted ones, so this Wine does search the program's folder.
  const auto kontrolle = downloads / "importiert_dlls.exe";
  fs::copy_file(testhilfe::importiertDlls(), kontrolle);
  auto umgebung = wine->umgebung();
  umgebung.push_back(nativZuerst);
  testhilfe::fuehreAus({"wine", kontrolle.string()}, umgebung);
  EXPECT_EQ(geladen(downloads), dlls) << "Wine loaded none of the planted DLLs: the test shows nothing";
}

}  // namespace
