// Benchmark: prints figures, asserts nothing.
//  1. Throughput through the relay (delay 0) against a direct loopback connection.
//  2. The relay's memory while 4,000 small messages, each read as a chunk of its
//     own, wait out a long delay, against the bytes actually in flight.
#include <fstream>
#include <iostream>

#include "hilfen/programm.hpp"

namespace {

using namespace testhilfe;
using namespace std::chrono_literals;

long rssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string z; std::getline(f, z);) {
    if (z.rfind("VmRSS:", 0) == 0) return std::stol(z.substr(6));
  }
  return -1;
}

// Sends `menge` bytes from `a` to `b` and gives MiB/s.
double durchsatz(tcp::socket& a, tcp::socket& b, std::size_t menge) {
  Bytes block(256 * 1024, 0x5a);
  auto t = Uhr::now();
  std::thread sender([&] {
    for (std::size_t gesendet = 0; gesendet < menge; gesendet += block.size()) sende(a, block);
  });
  std::size_t empfangen = 0;
  while (empfangen < menge) {
    auto teil = lies(b, std::min<std::size_t>(block.size(), menge - empfangen), 30s);
    if (teil.empty()) break;
    empfangen += teil.size();
  }
  sender.join();
  std::chrono::duration<double> dauer = Uhr::now() - t;
  return static_cast<double>(empfangen) / (1024.0 * 1024.0) / dauer.count();
}

}  // namespace

int main() {
  constexpr std::size_t menge = 512u << 20;
  Programm programm{{"-keinfenster", "-ui", "0"}};
  asio::io_context k;
  auto server = lauscher(k);
  const auto relais = freierPort();
  programm.rufe("/start", R"({"server":"127.0.0.1:)" + std::to_string(server.local_endpoint().port()) +
                              R"(","port":)" + std::to_string(relais) + R"(,"ping":0})");

  auto direkt = verbinde(k, server.local_endpoint().port());
  auto direktServer = *nimmAn(server);
  double mbDirekt = durchsatz(direkt, direktServer, menge);

  auto client = verbinde(k, relais);
  auto gegenueber = *nimmAn(server);
  sende(client, hex("02 01 00"));
  lies(gegenueber, 3);
  double mbRelais = durchsatz(client, gegenueber, menge);
  std::cout << "Durchsatz direkt:  " << mbDirekt << " MiB/s\n"
            << "Durchsatz Relais:  " << mbRelais << " MiB/s\n"
            << "Verhaeltnis:       " << mbRelais / mbDirekt << "\n";

  // A fresh program, so memory that the throughput run freed does not hide growth.
  Programm zweites{{"-keinfenster", "-ui", "0"}};
  const auto relais2 = freierPort();
  // 10,000 ms: each direction holds its chunks 5 s, longer than sending takes.
  zweites.rufe("/start", R"({"server":"127.0.0.1:)" + std::to_string(server.local_endpoint().port()) +
                             R"(","port":)" + std::to_string(relais2) + R"(,"ping":10000})");
  auto client2 = verbinde(k, relais2);
  auto gegenueber2 = *nimmAn(server);
  const long vorher = rssKiB(zweites.pid());
  constexpr int nachrichten = 4000;
  const std::string nachricht(10, 'n');
  for (int i = 0; i < nachrichten; ++i) {
    sende(client2, nachricht);
    std::this_thread::sleep_for(500us);  // separate reads, separate chunks
  }
  const long waehrend = rssKiB(zweites.pid());
  std::cout << "Speicher vor den Nachrichten:  " << vorher << " KiB\n"
            << "Speicher mit " << nachrichten << " wartenden:  " << waehrend << " KiB\n"
            << "Zuwachs:                      " << waehrend - vorher << " KiB fuer "
            << nachrichten * nachricht.size() / 1024.0 << " KiB in flight ("
            << (waehrend - vorher) * 1024.0 / nachrichten << " Bytes je Nachricht)\n";
  auto alles = lies(gegenueber2, nachrichten * nachricht.size(), 30s);
  std::cout << "Zugestellt: " << alles.size() << " von " << nachrichten * nachricht.size() << " Bytes\n";
  return 0;
}
