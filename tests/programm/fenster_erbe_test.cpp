// The browser that the program starts inherits none of its sockets or files.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "hilfen/browser.hpp"
#include "hilfen/programm.hpp"

namespace {

using namespace std::chrono_literals;
using testhilfe::Programm;
using testhilfe::TempOrdner;
namespace fs = std::filesystem;

// A fake default browser that notes its process id and every descriptor it was
// given ("number target" lines), then stays alive as a browser would.
void browser(const fs::path& pfad) {
  testhilfe::aufzeichnendesSkript(pfad, "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done",
                                  "fds", "PATH='" + testhilfe::umgebungsWert("PATH") + "'\necho $$ > \"$0.pid\"\n",
                                  "exec sleep 30\n");
}

TEST(Browserstart, ErbtNurDieDreiNullstroeme) {
  TempOrdner bin;
  const auto fake = bin.pfad() / "xdg-open";
  browser(fake);
  std::uint16_t port = 0;
  {
    Programm programm({"-ui", "0"}, {"PATH=" + bin.text()});
    port = programm.steuerPort();
    ASSERT_TRUE(testhilfe::warteBis([&] { return fs::exists(bin.pfad() / "xdg-open.fds"); }, 5s));
  }  // the program ends here; the browser lives on

  std::ifstream fds(bin.pfad() / "xdg-open.fds");
  std::map<int, std::string> offen;
  int fd = 0;
  for (std::string ziel; fds >> fd && std::getline(fds >> std::ws, ziel);) offen[fd] = ziel;
  // Under Wine the host's xdg-open is started by Wine's own handler with Wine's
  // standard streams; only the program's sockets are ours to keep out there.
  if (!testhilfe::unterWine()) {
    EXPECT_EQ(offen[0], "/dev/null");
    EXPECT_EQ(offen[2], "/dev/null");
  }
  for (const auto& [nummer, ziel] : offen) {
    EXPECT_EQ(ziel.find("socket:"), std::string::npos) << "descriptor " << nummer << " is " << ziel;
  }

  // The user starts the program again on the same port while the browser runs.
  Programm wieder({"-keinfenster", "-ui", std::to_string(port)});
  EXPECT_EQ(wieder.zeile(), testhilfe::oberflaechenZeile(port));

  pid_t browserPid = 0;
  std::ifstream(bin.pfad() / "xdg-open.pid") >> browserPid;
  if (browserPid > 0) kill(browserPid, SIGKILL);
}

}  // namespace
