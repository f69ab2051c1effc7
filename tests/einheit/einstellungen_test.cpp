// The settings file: its path, its exact bytes, lenient reading, and saving
// that never leaves a cut file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <thread>

#include "hilfen/ordner.hpp"
#include "steuerung/einstellungen.hpp"

namespace lagomat {
namespace {

namespace fs = std::filesystem;

void schreibe(const fs::path& p, const std::string& inhalt) {
  std::ofstream(p, std::ios::binary) << inhalt;
}

// Sets environment variables for one test and restores them afterwards.
class Umgebung {
 public:
  void setze(const char* name, const char* wert) {
    const char* alt = std::getenv(name);
    alte_.emplace_back(name, alt ? std::optional<std::string>(alt) : std::nullopt);
    if (wert) setenv(name, wert, 1);
    else unsetenv(name);
  }
  ~Umgebung() {
    for (auto it = alte_.rbegin(); it != alte_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> alte_;
};

TEST(EinstellungsPfad, AusXdgOderHome) {
  Umgebung u;
  u.setze("XDG_CONFIG_HOME", "/x/konfig");
  u.setze("HOME", "/h");
  EXPECT_EQ(EinstellungsPfad(), fs::path("/x/konfig/Lagomat/einstellungen.json"));
  u.setze("XDG_CONFIG_HOME", "");
  EXPECT_EQ(EinstellungsPfad(), fs::path("/h/.config/Lagomat/einstellungen.json"));
  u.setze("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(EinstellungsPfad(), fs::path("/h/.config/Lagomat/einstellungen.json"));
  u.setze("HOME", nullptr);
  EXPECT_TRUE(EinstellungsPfad().empty());
}

TEST(Einstellungen, KodierungInFesterReihenfolgeUndOhneHtmlZeichen) {
  EXPECT_EQ(Kodiere({"192.0.2.10:25565", 25565, 100}),
            R"({"server":"192.0.2.10:25565","port":25565,"ping":100})");
  EXPECT_EQ(Kodiere({"a&b<c>", -1, 0}), R"({"server":"a\u0026b\u003cc\u003e","port":-1,"ping":0})");
}

TEST(Einstellungen, LesenNachsichtigFeldFuerFeld) {
  testhilfe::TempOrdner t;
  const auto datei = t.pfad() / "einstellungen.json";
  const Einstellungen standard = StandardEinstellungen();
  struct Fall { std::string inhalt; Einstellungen erwartet; };
  for (const auto& f : std::vector<Fall>{
           {R"({"ping":250})", {standard.Server, standard.Port, 250}},
           {R"({"Port":25570})", {standard.Server, 25570, standard.Ping}},
           {R"({"server":"x","port":"1","ping":7})", {"x", standard.Port, 7}},
           {R"({"ping":-5,"port":0})", {standard.Server, 0, -5}},
           {R"({"server":"a\u0026b"})", {"a&b", standard.Port, standard.Ping}},
           {R"({"ping":1} x)", standard},
           {"\xEF\xBB\xBF{\"ping\":1}", standard},
           {R"({"ping":1)", standard},
           {"null", standard},
           {"[1]", standard},
           {"", standard},
       }) {
    schreibe(datei, f.inhalt);
    Einstellungen e = standard;
    ladeEinstellungen(e, datei);
    EXPECT_EQ(e.Server, f.erwartet.Server) << f.inhalt;
    EXPECT_EQ(e.Port, f.erwartet.Port) << f.inhalt;
    EXPECT_EQ(e.Ping, f.erwartet.Ping) << f.inhalt;
  }
  Einstellungen e = standard;
  ladeEinstellungen(e, t.pfad() / "fehlt.json");
  EXPECT_EQ(e.Ping, standard.Ping);
}

}  // namespace

// Shown as the file would hold it, in failure messages.
void PrintTo(const Einstellungen& e, std::ostream* aus) { *aus << Kodiere(e); }

namespace {

Einstellungen mitOptionen(Erweitert o) {
  Einstellungen e{"s:1", 25570, 150};
  e.erweitert = o;
  return e;
}

// The options are written only while they differ from their defaults, after
// the three members and in a fixed order; what is written reads back as it was.
struct Kodierfall {
  std::string name;
  Erweitert optionen;
  std::string zusatz;  // what follows "ping" in the file
};

void PrintTo(const Kodierfall& f, std::ostream* aus) { *aus << f.name; }

class OptionenInDerDatei : public ::testing::TestWithParam<Kodierfall> {};

TEST_P(OptionenInDerDatei, NurAbweichendeUndZurueckGelesen) {
  const auto& f = GetParam();
  const auto e = mitOptionen(f.optionen);
  const std::string text = R"({"server":"s:1","port":25570,"ping":150)" + f.zusatz + "}";
  EXPECT_EQ(Kodiere(e), text);
  testhilfe::TempOrdner t;
  const auto datei = t.pfad() / "einstellungen.json";
  speichere(e, datei);
  EXPECT_EQ(testhilfe::liesDatei(datei), text);
  Einstellungen gelesen = StandardEinstellungen();
  ladeEinstellungen(gelesen, datei);
  EXPECT_EQ(gelesen, e);
}

INSTANTIATE_TEST_SUITE_P(
    Einstellungen, OptionenInDerDatei,
    ::testing::Values(
        Kodierfall{"AlleAus", {}, ""},
        Kodierfall{"AlleAusdruecklichAus", {false, 0, 0, 1000}, ""},
        Kodierfall{"Ziel", {true, 0, 0, 1000}, R"(,"ziel":true)"},
        Kodierfall{"Schwankung", {false, 10, 0, 1000}, R"(,"schwankung":10)"},
        Kodierfall{"AussetzerAlle", {false, 0, 5, 1000}, R"(,"aussetzerAlle":5)"},
        Kodierfall{"AussetzerDauer", {false, 0, 0, 250}, R"(,"aussetzerDauer":250)"},
        Kodierfall{"AlleAnDerObergrenze", {true, 500, 300, 5000},
                   R"(,"ziel":true,"schwankung":500,"aussetzerAlle":300,"aussetzerDauer":5000)"},
        Kodierfall{"ZielUndDauer", {true, 0, 0, 100}, R"(,"ziel":true,"aussetzerDauer":100)"}),
    [](const auto& info) { return info.param.name; });

// A file of an earlier version (three members) loads as before and leaves the
// options off; a newer one brings them. An option of the wrong type or out of
// its range stays at its default, and the other members are still taken.
TEST(Einstellungen, OptionenNachsichtigGelesen) {
  testhilfe::TempOrdner t;
  const auto datei = t.pfad() / "einstellungen.json";
  const Einstellungen standard = StandardEinstellungen();
  const std::string drei = R"({"server":"s:1","port":25570,"ping":150)";
  struct Fall { std::string inhalt; Erweitert erwartet; };
  for (const auto& f : std::vector<Fall>{
           {drei + "}", {}},
           {drei + R"(,"ziel":true,"schwankung":120,"aussetzerAlle":30,"aussetzerDauer":2500})", {true, 120, 30, 2500}},
           {drei + R"(,"ZIEL":true,"Schwankung":40,"aussetzeralle":6})", {true, 40, 6, 1000}},
           {drei + R"(,"schwankung":0,"aussetzerAlle":0,"aussetzerDauer":1000})", {}},
           {drei + R"(,"schwankung":500,"aussetzerAlle":300,"aussetzerDauer":100})", {false, 500, 300, 100}},
           {drei + R"(,"aussetzerAlle":5,"aussetzerDauer":5000})", {false, 0, 5, 5000}},
           // Of the wrong type.
           {drei + R"(,"ziel":1,"schwankung":"120","aussetzerAlle":30})", {false, 0, 30, 1000}},
           {drei + R"(,"ziel":"true","schwankung":true,"aussetzerDauer":2000.0})", {}},
           {drei + R"(,"schwankung":[5],"aussetzerAlle":{},"aussetzerDauer":null,"ziel":true})", {true, 0, 0, 1000}},
           // Out of range, each on its own.
           {drei + R"(,"schwankung":501,"aussetzerAlle":4,"aussetzerDauer":99,"ziel":true})", {true, 0, 0, 1000}},
           {drei + R"(,"schwankung":-1,"aussetzerAlle":301,"aussetzerDauer":5001})", {}},
           {drei + R"(,"schwankung":20,"aussetzerAlle":-5,"aussetzerDauer":0})", {false, 20, 0, 1000}},
           {drei + R"(,"schwankung":9223372036854775807,"aussetzerAlle":60})", {false, 0, 60, 1000}},
       }) {
    schreibe(datei, f.inhalt);
    Einstellungen e = standard;
    ladeEinstellungen(e, datei);
    Einstellungen erwartet{"s:1", 25570, 150};
    erwartet.erweitert = f.erwartet;
    EXPECT_EQ(e, erwartet) << f.inhalt;
  }
  // A damaged file still changes nothing, options included.
  schreibe(datei, drei + R"(,"ziel":true)");
  Einstellungen e = standard;
  ladeEinstellungen(e, datei);
  EXPECT_EQ(e, standard);
}

// An earlier Lagomat knew the three members only: its reading rule takes
// them from a file that this one wrote with every option on, and the
// members it does not know change nothing.
TEST(Einstellungen, EinFruehererLagomatLiestEineNeuereDatei) {
  testhilfe::TempOrdner t;
  const auto datei = t.pfad() / "einstellungen.json";
  speichere(mitOptionen({true, 300, 60, 4000}), datei);
  std::string server = "vorher";
  std::int64_t port = 1, ping = 2;
  const std::array<json::Feld, 3> frueher{{{"server", &server}, {"port", &port}, {"ping", &ping}}};
  json::LiesNachsichtig(testhilfe::liesDatei(datei), frueher);
  EXPECT_EQ(server, "s:1");
  EXPECT_EQ(port, 25570);
  EXPECT_EQ(ping, 150);
}

TEST(Einstellungen, SpeichernLegtOrdnerUndDateiAn) {
  testhilfe::TempOrdner t;
  const auto datei = t.pfad() / "konfig" / "Lagomat" / "einstellungen.json";
  auto alteMaske = umask(022);
  speichere({"192.0.2.10:25565", 25565, 100}, datei);
  umask(alteMaske);
  EXPECT_EQ(testhilfe::liesDatei(datei), R"({"server":"192.0.2.10:25565","port":25565,"ping":100})");
  struct stat info {};
  ASSERT_EQ(stat(datei.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(datei.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  speichere({"b", 1, 2}, datei);
  EXPECT_EQ(testhilfe::liesDatei(datei), R"({"server":"b","port":1,"ping":2})");
  EXPECT_EQ(std::distance(fs::directory_iterator(datei.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file may stay behind";
}

// Without a settings path (no configuration folder could be named) saving
// writes nothing at all: not a file in the current folder, not a folder.
TEST(Einstellungen, OhnePfadWirdNichtsGeschrieben) {
  testhilfe::TempOrdner t;
  const auto vorher = fs::current_path();
  fs::current_path(t.pfad());
  EXPECT_NO_THROW(speichere({"c", 3, 4}, {}));
  fs::current_path(vorher);
  EXPECT_TRUE(fs::is_empty(t.pfad())) << "a save without a path left something in the current folder";
}

TEST(Einstellungen, EinLeserSiehtNieEineAngeschnitteneDatei) {
  // Saves over and over while another thread reads: every read must find one
  // whole file, the old or the new, never an empty or cut one.
  testhilfe::TempOrdner t;
  const auto datei = t.pfad() / "einstellungen.json";
  const std::string lang(2000, 'x');
  speichere({lang, 1, 1}, datei);
  std::atomic<bool> fertig{false};
  std::atomic<int> kaputt{0};
  std::thread leser([&] {
    while (!fertig) {
      Einstellungen e{"", 0, 0};
      ladeEinstellungen(e, datei);
      if (e.Server != lang) ++kaputt;
    }
  });
  for (int i = 0; i < 300; ++i) speichere({lang, i, i}, datei);
  fertig = true;
  leser.join();
  EXPECT_EQ(kaputt, 0);
}

// A settings path that exists but cannot be read to its end: loading keeps
// the settings it was given and throws nothing; saving over it throws nothing
// either.
struct Unlesbar {
  std::string name;
  std::function<void(const fs::path&)> lege;  // puts the unreadable thing at the path
};

void PrintTo(const Unlesbar& u, std::ostream* aus) { *aus << u.name; }

class UnlesbareDatei : public ::testing::TestWithParam<Unlesbar> {};

TEST_P(UnlesbareDatei, LaedtNichtsUndWirftNicht) {
  testhilfe::TempOrdner t;
  const auto datei = t.pfad() / "einstellungen.json";
  GetParam().lege(datei);
  const Einstellungen standard = StandardEinstellungen();
  Einstellungen e = standard;
  EXPECT_NO_THROW(ladeEinstellungen(e, datei));
  EXPECT_EQ(e.Server, standard.Server);
  EXPECT_EQ(e.Port, standard.Port);
  EXPECT_EQ(e.Ping, standard.Ping);
  EXPECT_NO_THROW(speichere({"x", 1, 2}, datei));
}

// A folder fails the first read (EISDIR); a link to this process's memory
// opens but fails its first read with an I/O error; a link loop cannot be
// opened at all. (A file without read permission is read all the same by
// root, which runs these tests in CI.)
INSTANTIATE_TEST_SUITE_P(
    Einstellungen, UnlesbareDatei,
    ::testing::Values(Unlesbar{"Ordner", [](const fs::path& p) { fs::create_directory(p); }},
                      Unlesbar{"EinAusgabeFehler",
                               [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); }},
                      Unlesbar{"Linkschleife", [](const fs::path& p) { fs::create_symlink(p, p); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lagomat
