// Benchmark: prints figures, asserts nothing. The Windows program under Wine
// against the Linux program, in the same run:
//  1. Start-up: from the start of the process to its "Oberflaeche:" line (under
//     Wine in a fresh prefix, as every Wine test starts it).
//  2. The delay's error: how much later than half the delay a byte arrives
//     through the relay, over 40 single bytes at a delay of 40 ms (20 ms each way).
// Run: LAGOMAT_WINE_EXE=<cross-build>/lagomat.exe wine_bench, after the Wine
// template prefix exists (ctest -R wine.vorlage).
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "hilfen/programm.hpp"
#include "hilfen/strecke.hpp"

namespace {

using namespace testhilfe;
using namespace std::chrono_literals;

using Ms = std::chrono::duration<double, std::milli>;

struct Werte {
  double median = 0, max = 0;
};

Werte auswerten(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

double startzeit() {
  auto t = Uhr::now();
  Programm p{{"-keinfenster", "-ui", "0"}};
  p.steuerPort();
  return Ms(Uhr::now() - t).count();
}

std::vector<double> verzoegerungsFehler() {
  Programm p{{"-keinfenster", "-ui", "0"}};
  asio::io_context k;
  Strecke strecke(p.steuerung(), k, 40);
  std::vector<double> fehler;
  std::optional<std::pair<tcp::socket, tcp::socket>> verbindung;
  try {
    verbindung.emplace(strecke.verbindeMitErstemFrame());
  } catch (const std::runtime_error&) {
    return fehler;
  }
  auto& [c, s] = *verbindung;
  for (int i = 0; i < 40; ++i) {
    auto t = Uhr::now();
    sende(c, std::string("x"));
    if (lies(s, 1).size() != 1) break;
    fehler.push_back(Ms(Uhr::now() - t).count() - 20.0);
    std::this_thread::sleep_for(5ms);
  }
  return fehler;
}

void miss(const char* name) {
  std::vector<double> starts;
  for (int i = 0; i < 3; ++i) starts.push_back(startzeit());
  auto s = auswerten(starts);
  auto f = verzoegerungsFehler();
  if (f.empty()) {
    std::printf("%-6s start-up median %7.1f ms, max %7.1f ms; delay: relay failed\n", name, s.median, s.max);
    return;
  }
  auto v = auswerten(f);
  std::printf("%-6s start-up median %7.1f ms, max %7.1f ms; delay error median %5.2f ms, max %5.2f ms (%zu bytes)\n",
              name, s.median, s.max, v.median, v.max, f.size());
}

}  // namespace

int main() {
  const std::string wine = umgebungsWert("LAGOMAT_WINE_EXE");
  if (wine.empty()) {
    std::cerr << "LAGOMAT_WINE_EXE must name the Windows program\n";
    return 2;
  }
  unsetenv("LAGOMAT_WINE_EXE");
  miss("Linux");
  setenv("LAGOMAT_WINE_EXE", wine.c_str(), 1);
  miss("Wine");
  return 0;
}
