#include "steuerung/fenster.hpp"

#include "plattform/plattform.hpp"

namespace lagomat {

std::vector<std::string> FensterArgumente(const std::string& url, const std::string& profil) {
  return {"--app=" + url, "--user-data-dir=" + profil,
          "--window-size=" + std::to_string(FensterBreite) + "," + std::to_string(FensterHoehe),
          "--no-first-run", "--no-default-browser-check"};
}

std::string WindowsPfad(const std::vector<std::string_view>& teile) {
  std::string aus;
  for (auto teil : teile) {
    if (teil.empty()) continue;
    if (!aus.empty() && aus.back() != '\\') aus += '\\';
    for (char z : teil) {
      if (z == '/') z = '\\';
      // A doubled separator collapses, except the two that begin a UNC path.
      if (z == '\\' && aus.size() > 1 && aus.back() == '\\') continue;
      aus += z;
    }
  }
  while (aus.size() > 1 && aus.back() == '\\' && aus[aus.size() - 2] != ':') aus.pop_back();
  return aus;
}

std::vector<std::string> WindowsKandidaten(const Variable& variable) {
  std::vector<std::string> liste;
  for (const char* ort : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    const std::string wurzel = variable(ort).value_or("");
    liste.push_back(WindowsPfad({wurzel, "Microsoft\\Edge\\Application\\msedge.exe"}));
    liste.push_back(WindowsPfad({wurzel, "Google\\Chrome\\Application\\chrome.exe"}));
  }
  return liste;
}

std::vector<std::string> LinuxFensterArgumente(const std::string& url, const std::string& profil) {
  auto argumente = FensterArgumente(url, profil);
  // Appended, not concatenated: g++ 12 warns of a bound it imagines in the
  // optimised operator+ of a literal and a string (a known false warning).
  argumente.emplace_back("--profile-directory=").append(LinuxProfil);
  argumente.emplace_back("--class=").append(LinuxFensterKlasse);
  return argumente;
}

const std::vector<std::string>& linuxBrowser() {
  static const std::vector<std::string> namen{"microsoft-edge", "google-chrome", "chromium",
                                              "chromium-browser"};
  return namen;
}

namespace {

// Where to look, the browser's arguments, and what opens an address in the
// default browser, for the system this program was built for.
struct Plan {
  std::vector<std::string> kandidaten;
  std::vector<std::string> argumente;
  std::string standard;
  std::vector<std::string> standardArgumente;
};

Plan plan(const std::string& url) {
#if defined(_WIN32)
  // The cache folder as UTF-8 text; empty when it cannot be named, which
  // leaves the profile a relative path.
  const auto ordner = plattform::CacheOrdner();
  const auto u8 = ordner ? ordner->u8string() : std::u8string();
  const std::string cache(u8.begin(), u8.end());
  // The system's rundll32 by its full path: by a bare name Windows would take
  // one lying beside this program first. Without a system folder, none.
  const auto system = plattform::SystemOrdner();
  return {WindowsKandidaten(plattform::Umgebung),
          FensterArgumente(url, WindowsPfad({cache, "Lagomat", "fenster"})),
          system.empty() ? "" : WindowsPfad({system, "rundll32.exe"}),
          {"url.dll,FileProtocolHandler", url}};
#else
  std::vector<std::string> gefunden;
  for (const auto& name : linuxBrowser()) {
    if (auto pfad = plattform::SucheImPfad(name)) gefunden.push_back(*pfad);
  }
  auto cache = plattform::CacheOrdner().value_or("");
  return {gefunden, LinuxFensterArgumente(url, (cache / "Lagomat" / "fenster").string()), "xdg-open",
          {url}};
#endif
}

}  // namespace

void oeffneFenster(const std::string& url) {
  const auto p = plan(url);
  for (const auto& kandidat : p.kandidaten) {
    if (!plattform::Existiert(kandidat)) continue;
    if (plattform::StarteProgramm(kandidat, p.argumente)) return;
  }
  if (!p.standard.empty()) plattform::StarteProgramm(p.standard, p.standardArgumente);
}

}  // namespace lagomat
