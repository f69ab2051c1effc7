// The player's saved servers through the running program: servers.dat files
// at the launchers' places, on Linux under the home folder, under Wine in the
// prefix's AppData and user profile, whose names hold a blank.
#include <gtest/gtest.h>

#include <fstream>

#include "hilfen/nbt.hpp"
#include "hilfen/programm.hpp"

namespace {

using testhilfe::Programm;
using testhilfe::TempOrdner;
namespace fs = std::filesystem;

void legeAb(const fs::path& ordner, const std::string& inhalt) {
  fs::create_directories(ordner);
  std::ofstream(ordner / "servers.dat", std::ios::binary) << inhalt;
}

TEST(GespeicherteServer, DasProgrammBietetSieAn) {
  TempOrdner heim;
  auto wine = testhilfe::unterWine() ? std::make_shared<testhilfe::WinePrefix>() : nullptr;
  // The official game folder, and a CurseForge instance in the user's folder.
  const fs::path spiel = wine ? wine->appData() / ".minecraft" : heim.pfad() / ".minecraft";
  const fs::path profil = wine ? wine->appData().parent_path().parent_path() : heim.pfad();
  legeAb(spiel, testhilfe::serverDat({{"\xC2\xA7" "aMein Server", "mc.example.org:25566"}, {"Zwei", "zwei.example"}}));
  legeAb(profil / "curseforge" / "minecraft" / "Instances" / "Welt 1",
         testhilfe::serverDat({{"Doppelt", "zwei.example"}, {"Modpack", "pack.example"}}));

  Programm p{{"-keinfenster", "-ui", "0"}, {"HOME=" + heim.text()}, wine};
  const auto a = p.steuerung().rufe("/serverliste", "", "GET");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf.at("content-type"), "application/json");
  EXPECT_EQ(a.body,
            R"([{"adresse":"mc.example.org:25566","instanz":"","name":"Mein Server","quelle":"Minecraft Launcher"},)"
            R"({"adresse":"zwei.example","instanz":"","name":"Zwei","quelle":"Minecraft Launcher"},)"
            R"({"adresse":"pack.example","instanz":"Welt 1","name":"Modpack","quelle":"CurseForge"}])"
            "\n");
}

}  // namespace
