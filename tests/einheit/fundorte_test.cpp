// The places of saved servers: each launcher's folders found with its name
// and the instance's, the order and the first address winning, and the
// bounds: file count and size, links, FIFOs, unreadable folders, the deadline.
// Built for Windows too, where Windows' places are found from its environment.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "hilfen/ordner.hpp"
#include "hilfen/umgebung.hpp"
#include "plattform/plattform.hpp"
#include "steuerung/fundorte.hpp"

namespace lagomat::serverliste {
namespace fundorte_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

// NBT as the game writes servers.dat: a root compound with the list
// "servers" of compounds, each with the strings "ip" and "name" (and
// whatever else is given, such as the server's icon).
std::string nbtText(std::string_view s) {
  return std::string{static_cast<char>(s.size() >> 8), static_cast<char>(s.size() & 0xff)} + std::string(s);
}

struct Server {
  std::string name, ip, symbol;
};

std::string serverDat(const std::vector<Server>& server) {
  std::string d = "\x0a" + nbtText("") + "\x09" + nbtText("servers") + "\x0a";
  for (int verschiebung : {24, 16, 8, 0}) d += static_cast<char>(server.size() >> verschiebung & 0xff);
  for (const auto& s : server) {
    d += "\x08" + nbtText("ip") + nbtText(s.ip) + "\x08" + nbtText("name") + nbtText(s.name);
    if (!s.symbol.empty()) d += "\x08" + nbtText("icon") + nbtText(s.symbol);
    d += '\0';
  }
  return d + '\0';
}

void schreibe(const fs::path& datei, const std::string& inhalt) {
  fs::create_directories(datei.parent_path());
  std::ofstream(datei, std::ios::binary) << inhalt;
}

void schreibeServer(const fs::path& datei, const std::vector<Server>& server) {
  schreibe(datei, serverDat(server));
}

steady_clock::time_point bald() { return steady_clock::now() + 60s; }

// A player's folders inside a temporary one, for Linux or Windows; the XDG
// data home is not the default one, so that each place shows which it uses.
struct Spieler {
  testhilfe::TempOrdner t;
  fs::path wurzel = t.pfad();

  Heimat linux() const { return {wurzel / "heim", wurzel / "xdg", {}, {}, false}; }
  Heimat windows() const { return {{}, {}, wurzel / "AppData/Roaming", wurzel / "Benutzer", true}; }
};

std::string kurz(const Gespeichert& g) { return g.adresse + " " + g.quelle + " [" + g.instanz + "]"; }

std::vector<std::string> kurz(const std::vector<Gespeichert>& liste) {
  std::vector<std::string> aus;
  for (const auto& g : liste) aus.push_back(kurz(g));
  return aus;
}

struct Platz {
  bool windows;
  const char* datei;  // under the temporary folder
  const char* quelle;
  const char* instanz;
};

void PrintTo(const Platz& p, std::ostream* aus) { *aus << p.datei; }

class Plaetze : public testing::TestWithParam<Platz> {};

TEST_P(Plaetze, JederOrtMitStartprogrammUndInstanz) {
  const auto& p = GetParam();
  Spieler s;
  schreibeServer(s.wurzel / p.datei, {{"Mein Server", "play.example.net:25570", ""}});
  const auto gefunden = Sammle(p.windows ? s.windows() : s.linux(), bald());
  ASSERT_EQ(gefunden.size(), 1u) << p.datei;
  EXPECT_EQ(gefunden[0].adresse, "play.example.net:25570");
  EXPECT_EQ(gefunden[0].name, "Mein Server");
  EXPECT_EQ(gefunden[0].quelle, p.quelle);
  EXPECT_EQ(gefunden[0].instanz, p.instanz);
  // The other system's places are not looked at.
  EXPECT_TRUE(Sammle(p.windows ? s.linux() : s.windows(), bald()).empty()) << p.datei;
}

INSTANTIATE_TEST_SUITE_P(
    Fundorte, Plaetze,
    testing::Values(
        Platz{false, "heim/.minecraft/servers.dat", "Minecraft Launcher", ""},
        Platz{false, "heim/.var/app/com.mojang.Minecraft/.minecraft/servers.dat", "Minecraft Launcher", ""},
        Platz{false, "xdg/PrismLauncher/instances/Fabric 1.21/.minecraft/servers.dat", "Prism Launcher",
              "Fabric 1.21"},
        Platz{false, "xdg/PrismLauncher/instances/Alt/minecraft/servers.dat", "Prism Launcher", "Alt"},
        Platz{false,
              "heim/.var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances/F/.minecraft/"
              "servers.dat",
              "Prism Launcher", "F"},
        Platz{false, "heim/.local/share/multimc/instances/Vanilla/minecraft/servers.dat", "MultiMC",
              "Vanilla"},
        Platz{false, "xdg/ModrinthApp/profiles/Mein Profil/servers.dat", "Modrinth App", "Mein Profil"},
        Platz{false, "xdg/com.modrinth.theseus/profiles/Alt/servers.dat", "Modrinth App", "Alt"},
        Platz{false, "heim/curseforge/minecraft/Instances/All the Mods/servers.dat", "CurseForge",
              "All the Mods"},
        Platz{false, "heim/Documents/curseforge/minecraft/Instances/Pack/servers.dat", "CurseForge", "Pack"},
        Platz{true, "AppData/Roaming/.minecraft/servers.dat", "Minecraft Launcher", ""},
        Platz{true, "AppData/Roaming/PrismLauncher/instances/Fabric/.minecraft/servers.dat", "Prism Launcher",
              "Fabric"},
        Platz{true, "AppData/Roaming/PrismLauncher/instances/Alt/minecraft/servers.dat", "Prism Launcher",
              "Alt"},
        Platz{true, "Benutzer/scoop/persist/prismlauncher/instances/S/.minecraft/servers.dat",
              "Prism Launcher", "S"},
        Platz{true, "AppData/Roaming/ModrinthApp/profiles/Neu/servers.dat", "Modrinth App", "Neu"},
        Platz{true, "AppData/Roaming/com.modrinth.theseus/profiles/Alt/servers.dat", "Modrinth App", "Alt"},
        Platz{true, "Benutzer/curseforge/minecraft/Instances/Pack/servers.dat", "CurseForge", "Pack"}));

TEST(Fundorte, AnderswoNichts) {
  Spieler s;
  for (const char* datei :
       {"heim/servers.dat", "heim/.minecraft/saves/servers.dat", "xdg/PrismLauncher/instances/I/servers.dat",
        "xdg/PrismLauncher/instances/I/mods/servers.dat",
        "heim/.local/share/PrismLauncher/instances/I/.minecraft/servers.dat",
        "xdg/ModrinthApp/profiles/P/.minecraft/servers.dat", "heim/.minecraft/servers.dat_old"})
    schreibeServer(s.wurzel / datei, {{"x", datei, ""}});
  EXPECT_EQ(kurz(Sammle(s.linux(), bald())), std::vector<std::string>{});
}

TEST(Fundorte, ReihenfolgeUndJedeAdresseEinmal) {
  Spieler s;
  const auto w = s.wurzel;
  // Written in another order than they are read.
  schreibeServer(w / "heim/curseforge/minecraft/Instances/Pack/servers.dat", {{"c", "c.example", ""}});
  schreibeServer(w / "xdg/ModrinthApp/profiles/P/servers.dat",
                 {{"m", "m.example", ""}, {"p", "p.example", ""}});
  schreibeServer(w / "xdg/PrismLauncher/instances/b/.minecraft/servers.dat", {{"b", "b.example", ""}});
  schreibeServer(w / "xdg/PrismLauncher/instances/a/.minecraft/servers.dat",
                 {{"a", "a.example", ""}, {"auch", "o.example", ""}});
  // Prism reads ".minecraft" where both are there.
  schreibeServer(w / "xdg/PrismLauncher/instances/a/minecraft/servers.dat", {{"nie", "nie.example", ""}});
  schreibeServer(w / "heim/.local/share/multimc/instances/M/minecraft/servers.dat",
                 {{"mm", "p.example", ""}});
  schreibeServer(w / "heim/.var/app/com.mojang.Minecraft/.minecraft/servers.dat",
                 {{"f", "f.example", ""}, {"o2", "o.example", ""}});
  schreibeServer(w / "heim/.minecraft/servers.dat",
                 {{"o", "o.example", ""}, {"O", "O.example", ""}, {"o3", "o.example", ""}});
  const auto gefunden = Sammle(s.linux(), bald());
  EXPECT_EQ(kurz(gefunden), (std::vector<std::string>{
                                "o.example Minecraft Launcher []",
                                "O.example Minecraft Launcher []",
                                "f.example Minecraft Launcher []",
                                "a.example Prism Launcher [a]",
                                "b.example Prism Launcher [b]",
                                "p.example MultiMC [M]",
                                "m.example Modrinth App [P]",
                                "c.example CurseForge [Pack]",
                            }));
  ASSERT_FALSE(gefunden.empty());
  EXPECT_EQ(gefunden[0].name, "o");
}

// A servers.dat of exactly `groesse` bytes, its bulk in the servers' icons as
// the game stores them.
std::string datMitGroesse(std::size_t groesse, const std::string& ip) {
  std::vector<Server> server{{"gross", ip, ""}};
  while (serverDat(server).size() + 30000 < groesse)
    server.push_back({"f", "f.example", std::string(30000, 'A')});
  const auto rest = groesse - serverDat(server).size();
  server.back().symbol.append(rest, 'B');
  return serverDat(server);
}

TEST(Fundorte, EineDateiUeberEinemMiBWirdUebersprungen) {
  for (std::uintmax_t groesse : {maxDateigroesse, maxDateigroesse + 1}) {
    Spieler s;
    const auto inhalt = datMitGroesse(groesse, "gross.example");
    ASSERT_EQ(inhalt.size(), groesse);
    schreibe(s.wurzel / "heim/.minecraft/servers.dat", inhalt);
    schreibeServer(s.wurzel / "xdg/ModrinthApp/profiles/P/servers.dat", {{"klein", "klein.example", ""}});
    const auto gefunden = kurz(Sammle(s.linux(), bald()));
    const bool gelesen = groesse <= maxDateigroesse;
    EXPECT_EQ(std::count(gefunden.begin(), gefunden.end(), "gross.example Minecraft Launcher []"),
              gelesen ? 1 : 0)
        << groesse;
    EXPECT_EQ(gefunden.back(), "klein.example Modrinth App [P]") << groesse;
  }
}

TEST(Fundorte, HoechstensVierundsechzigDateien) {
  Spieler s;
  const auto ordner = s.wurzel / "Benutzer/curseforge/minecraft/Instances";
  std::vector<std::string> erwartet;
  for (int i = 0; i < 70; ++i) {
    const auto name = "i" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    schreibeServer(ordner / name / "servers.dat", {{name, name + ".example", ""}});
    if (i < 64) erwartet.push_back(name + ".example CurseForge [" + name + "]");
  }
  EXPECT_EQ(kurz(Sammle(s.windows(), bald())), erwartet);
}

TEST(Fundorte, EineVerstricheneFristLiestNichts) {
  Spieler s;
  schreibeServer(s.wurzel / "heim/.minecraft/servers.dat", {{"o", "o.example", ""}});
  schreibeServer(s.wurzel / "xdg/ModrinthApp/profiles/P/servers.dat", {{"m", "m.example", ""}});
  EXPECT_TRUE(Sammle(s.linux(), steady_clock::now() - 1ms).empty());
  EXPECT_EQ(Sammle(s.linux(), bald()).size(), 2u);
}

TEST(Fundorte, HeimatAusDerUmgebung) {
  Spieler s;
  // Beyond ASCII, as a Windows user's name often is: the environment's
  // UTF-8 must become the right path.
  const auto appData = s.wurzel / fs::path(u8"Roaming Jörg");
  const auto profil = s.wurzel / fs::path(u8"Jörg");
  testhilfe::Umgebung u;
#ifdef _WIN32
  const auto utf8 = [](const fs::path& p) {
    const auto t = p.u8string();
    return std::string(t.begin(), t.end());
  };
  u.setze("APPDATA", utf8(appData));
  u.setze("USERPROFILE", utf8(profil));
  schreibeServer(appData / ".minecraft/servers.dat", {{"o", "o.example", ""}});
  schreibeServer(profil / "curseforge/minecraft/Instances/Pack/servers.dat", {{"c", "c.example", ""}});
  const auto h = HeimatDesSpielers();
  EXPECT_TRUE(h.windows);
  EXPECT_EQ(kurz(Sammle(h, bald())),
            (std::vector<std::string>{"o.example Minecraft Launcher []", "c.example CurseForge [Pack]"}));
#else
  u.setze("HOME", profil.string());
  u.setze("XDG_DATA_HOME", appData.string());
  schreibeServer(profil / ".minecraft/servers.dat", {{"o", "o.example", ""}});
  schreibeServer(appData / "ModrinthApp/profiles/P/servers.dat", {{"m", "m.example", ""}});
  const auto h = HeimatDesSpielers();
  EXPECT_FALSE(h.windows);
  EXPECT_EQ(h.heim, profil);
  EXPECT_EQ(h.daten, appData);
  EXPECT_EQ(kurz(Sammle(h, bald())),
            (std::vector<std::string>{"o.example Minecraft Launcher []", "m.example Modrinth App [P]"}));
  for (const char* anders : {"", "relativ/daten"}) {
    u.setze("XDG_DATA_HOME", anders);
    EXPECT_EQ(HeimatDesSpielers().daten, profil / ".local/share") << anders;
  }
  u.setze("HOME", std::nullopt);
  EXPECT_TRUE(Orte(HeimatDesSpielers()).empty());
#endif
}

#ifndef _WIN32

TEST(Fundorte, EinFifoWirdNieGeoeffnet) {
  Spieler s;
  const auto fifo = s.wurzel / "heim/.minecraft/servers.dat";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  schreibeServer(s.wurzel / "xdg/ModrinthApp/profiles/P/servers.dat", {{"m", "m.example", ""}});
  auto sammlung = std::async(std::launch::async, [&] { return kurz(Sammle(s.linux(), bald())); });
  auto lesen = std::async(std::launch::async, [&] { return plattform::LiesKleineDatei(fifo, 1000); });
  const bool fertig = sammlung.wait_for(20s) == std::future_status::ready;
  const bool gelesen = lesen.wait_for(20s) == std::future_status::ready;
  if (!fertig || !gelesen) {
    // A writer lets a reader that blocks go, so that the test can end.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(fertig) << "blocked on the FIFO";
  EXPECT_TRUE(gelesen) << "LiesKleineDatei blocked on the FIFO";
  EXPECT_EQ(sammlung.get(), std::vector<std::string>{"m.example Modrinth App [P]"});
  EXPECT_FALSE(lesen.get().has_value());
}

struct Verweis {
  const char* name;
  const char* ort;    // the link, under the temporary folder
  const char* ziel;   // where it points, under the temporary folder
  const char* datei;  // where the servers lie, under the temporary folder; "": none
  bool gefunden;
};

void PrintTo(const Verweis& v, std::ostream* aus) { *aus << v.ort << " -> " << v.ziel; }

class Verweise : public testing::TestWithParam<Verweis> {};

TEST_P(Verweise, NurInnerhalbDerWurzelOderAlsWurzel) {
  const auto& v = GetParam();
  Spieler s;
  if (*v.datei) schreibeServer(s.wurzel / v.datei, {{"v", "v.example", ""}});
  fs::create_directories((s.wurzel / v.ort).parent_path());
  fs::create_symlink(s.wurzel / v.ziel, s.wurzel / v.ort);
  EXPECT_EQ(Sammle(s.linux(), bald()).size(), v.gefunden ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Fundorte, Verweise,
    testing::Values(
        // The root itself, or a folder above it, moved to another disk.
        Verweis{"WurzelVerschoben", "heim/.minecraft", "platte/mc", "platte/mc/servers.dat", true},
        Verweis{"DatenVerschoben", "xdg/PrismLauncher", "platte/Prism",
                "platte/Prism/instances/I/.minecraft/servers.dat", true},
        Verweis{"InstanzenVerschoben", "xdg/PrismLauncher/instances", "platte/inst",
                "platte/inst/I/.minecraft/servers.dat", true},
        // Links inside the root.
        Verweis{"DateiInnen", "xdg/PrismLauncher/instances/I/.minecraft/servers.dat",
                "xdg/PrismLauncher/instances/ablage/servers.dat",
                "xdg/PrismLauncher/instances/ablage/servers.dat", true},
        Verweis{"InstanzInnen", "xdg/ModrinthApp/profiles/Verweis", "xdg/ModrinthApp/profiles/ablage/x",
                "xdg/ModrinthApp/profiles/ablage/x/servers.dat", true},
        // Links out of the root, and one that leads nowhere.
        Verweis{"DateiAussen", "heim/.minecraft/servers.dat", "fremd/servers.dat", "fremd/servers.dat",
                false},
        Verweis{"InstanzAussen", "xdg/PrismLauncher/instances/Fremd", "fremd/instanz",
                "fremd/instanz/.minecraft/servers.dat", false},
        Verweis{"ProfilAussen", "xdg/ModrinthApp/profiles/Fremd", "xdg/ModrinthApp/anderswo",
                "xdg/ModrinthApp/anderswo/servers.dat", false},
        Verweis{"Schleife", "xdg/PrismLauncher/instances/I/.minecraft/servers.dat",
                "xdg/PrismLauncher/instances/I/.minecraft/servers.dat", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `probe` as an ordinary user: root reads every folder whatever its
// permission bits say, so as root a child gives up root first. The probe's
// result comes back as the exit code.
template <class Probe>
int alsNutzer(const Probe& probe) {
  if (::geteuid() != 0) return probe();
  const pid_t kind = ::fork();
  if (kind == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
    ::_exit(probe());
  }
  int status = 0;
  ::waitpid(kind, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

TEST(Fundorte, UnlesbareOrdnerWerdenUebergangen) {
  Spieler s;
  const auto w = s.wurzel;
  fs::permissions(w, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
  schreibeServer(w / "xdg/PrismLauncher/instances/a/.minecraft/servers.dat", {{"a", "a.example", ""}});
  schreibeServer(w / "xdg/PrismLauncher/instances/b/.minecraft/servers.dat", {{"b", "b.example", ""}});
  schreibeServer(w / "xdg/ModrinthApp/profiles/P/servers.dat", {{"m", "m.example", ""}});
  schreibeServer(w / "heim/curseforge/minecraft/Instances/C/servers.dat", {{"c", "c.example", ""}});
  schreibeServer(w / "heim/.minecraft/servers.dat", {{"o", "o.example", ""}});
  fs::permissions(w / "xdg/PrismLauncher/instances/a", fs::perms::none);  // an instance
  fs::permissions(w / "xdg/ModrinthApp/profiles", fs::perms::none);       // a folder of instances
  fs::permissions(w / "heim/.minecraft/servers.dat", fs::perms::none);    // a file
  const std::vector<std::string> erwartet{"b.example Prism Launcher [b]", "c.example CurseForge [C]"};
  const int ergebnis = alsNutzer([&] { return kurz(Sammle(s.linux(), bald())) == erwartet ? 0 : 1; });
  for (const char* ordner : {"xdg/PrismLauncher/instances/a", "xdg/ModrinthApp/profiles"})
    fs::permissions(w / ordner, fs::perms::owner_all);
  EXPECT_EQ(ergebnis, 0);
}

#endif

}  // namespace
}  // namespace fundorte_test
}  // namespace lagomat::serverliste
