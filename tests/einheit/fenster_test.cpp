// Which browser the app window is started with, and how.
#include <gtest/gtest.h>

#include <map>

#include "hilfen/browser.hpp"
#include "steuerung/fenster.hpp"

namespace lagomat {
namespace {

// Whole argument lists are compared with those the shared test helper builds, so a lost, extra or
// reordered argument fails. The profile paths contain a space, so a path broken apart there would
// show up too.
TEST(Fenster, AppFensterMitEigenemProfilUndOhneErststartFragen) {
  EXPECT_EQ(FensterArgumente("http://127.0.0.1:5/", "C:\\A B\\Lagomat\\fenster"),
            testhilfe::fensterArgumente("http://127.0.0.1:5/", "C:\\A B\\Lagomat\\fenster"));
  // On Linux the window class comes last, as one argument.
  EXPECT_EQ(LinuxFensterArgumente("http://127.0.0.1:5/", "/home/a b/.cache/Lagomat/fenster"),
            testhilfe::linuxFensterArgumente("http://127.0.0.1:5/", "/home/a b/.cache/Lagomat/fenster"));
}

TEST(Fenster, WindowsPfadeMitGenauEinemTrenner) {
  struct Fall { std::vector<std::string_view> teile; std::string pfad; };
  for (const auto& f : std::vector<Fall>{
           {{"C:\\Program Files", "Google\\Chrome\\Application\\chrome.exe"},
            "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"},
           {{"", "Microsoft\\Edge\\Application\\msedge.exe"}, "Microsoft\\Edge\\Application\\msedge.exe"},
           {{"C:\\Users\\x\\AppData\\Local\\", "Lagomat", "fenster"},
            "C:\\Users\\x\\AppData\\Local\\Lagomat\\fenster"},
           {{"C:/a//b", "\\c"}, "C:\\a\\b\\c"},
           {{"", "Lagomat", "fenster"}, "Lagomat\\fenster"},
           {{"\\\\server\\freigabe", "x"}, "\\\\server\\freigabe\\x"},
       }) {
    EXPECT_EQ(WindowsPfad(f.teile), f.pfad);
  }
}

TEST(Fenster, WindowsKandidatenNachOrtDannBrowser) {
  std::map<std::string, std::string> env{{"ProgramFiles(x86)", "C:\\PF86"},
                                         {"ProgramFiles", "C:\\PF"},
                                         {"LocalAppData", "C:\\U\\Local"}};
  // An unset variable gives nullopt, an empty one an empty string. The map is captured by
  // reference, so the changes made to env further down reach the second call.
  auto variable = [&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(WindowsKandidaten(variable),
            (std::vector<std::string>{"C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\PF86\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\PF\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\U\\Local\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\U\\Local\\Google\\Chrome\\Application\\chrome.exe"}));
  // Unset and empty count alike: the folder keeps its two places in the list, with paths that have
  // nothing in front. Index 0 is Edge for the erased variable, index 3 is Chrome for the emptied
  // one.
  env.erase("ProgramFiles(x86)");
  env["ProgramFiles"] = "";
  auto ohne = WindowsKandidaten(variable);
  EXPECT_EQ(ohne[0], "Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(ohne[3], "Google\\Chrome\\Application\\chrome.exe");
}

}  // namespace
}  // namespace lagomat
