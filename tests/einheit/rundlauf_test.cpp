// A connection's round trip as the platform gives it: the Windows exchange
// with a stand-in for the system call, and the real call on a loopback
// connection (on Linux a figure; under Wine whatever Wine answers).
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "plattform/plattform.hpp"
#include "plattform/rundlauf.hpp"

namespace lagomat::plattform {
namespace {

TEST(RundlaufUeber, EinAbgelehnterAufrufGibtNichts) {
  int aufrufe = 0;
  auto r = RundlaufUeber([&](std::uint32_t, const void*, std::size_t, void*, std::size_t) {
    ++aufrufe;
    return false;
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(aufrufe, 1);
}

// The call asks for version 0 of the TCP information with the control code
// and the lengths Windows expects, and gives the smoothed and the smallest
// round trip (Windows has no deviation).
TEST(RundlaufUeber, FragtNachVersionNullUndGibtGeglaettetUndKleinste) {
  auto r = RundlaufUeber([](std::uint32_t code, const void* ein, std::size_t einLaenge, void* aus,
                            std::size_t ausLaenge) {
    EXPECT_EQ(code, 0xD8000027u);
    EXPECT_EQ(einLaenge, sizeof(std::uint32_t));
    std::uint32_t version = 1;
    std::memcpy(&version, ein, sizeof version);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(ausLaenge, sizeof(TcpInfoV0));
    TcpInfoV0 info{};
    info.RttUs = 23'456;
    info.MinRttUs = 11'000;
    std::memcpy(aus, &info, sizeof info);
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->geglaettet, 23'456);
  EXPECT_EQ(r->abweichung, 0);
  EXPECT_EQ(r->kleinster, 11'000);
}

TEST(Werte, KeineZahlIstNullUndOhneRundlaufGibtEsNichts) {
  struct F { std::uint32_t geglaettet, abweichung, kleinster; std::optional<Rundlaufwerte> erwartet; };
  for (const auto& f : std::vector<F>{
           {16'000, 4'000, 30, Rundlaufwerte{16'000, 4'000, 30}},
           {16'000, 0, 0, Rundlaufwerte{16'000, 0, 0}},
           {0, 0, 900, Rundlaufwerte{0, 0, 900}},
           {900, 100, UINT32_MAX, Rundlaufwerte{900, 100, 0}},  // Linux's smallest before any measurement
           {0, 0, UINT32_MAX, std::nullopt},
           {0, 0, 0, std::nullopt},
       }) {
    const auto w = Werte(f.geglaettet, f.abweichung, f.kleinster);
    ASSERT_EQ(w.has_value(), f.erwartet.has_value()) << f.geglaettet << "/" << f.kleinster;
    if (!w) continue;
    EXPECT_EQ(w->geglaettet, f.erwartet->geglaettet);
    EXPECT_EQ(w->abweichung, f.erwartet->abweichung);
    EXPECT_EQ(w->kleinster, f.erwartet->kleinster);
  }
}

TEST(RundlaufUeber, OhneMessungGibtEsNichts) {
  auto r = RundlaufUeber([](std::uint32_t, const void*, std::size_t, void* aus, std::size_t) {
    std::memset(aus, 0, sizeof(TcpInfoV0));
    return true;
  });
  EXPECT_FALSE(r) << "a round trip of 0 is none known yet";
}

TEST(Rundlaufzeit, EinerVerbindungAufDemLoopbackUndKeineOhneVerbindung) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context k;
  tcp::acceptor ln(k, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(k);
  client.connect(ln.local_endpoint());
  auto server = ln.accept();
  const auto r = Rundlaufzeit(static_cast<std::uintptr_t>(client.native_handle()));
#ifdef _WIN32
  // Windows 10 1703 and later answer; Wine may not.
  std::cout << "round trip on the loopback: "
            << (r ? std::to_string(r->geglaettet) + " us smoothed, " + std::to_string(r->kleinster) + " us smallest"
                  : "refused")
            << std::endl;
#else
  ASSERT_TRUE(r);
  for (auto wert : {r->geglaettet, r->kleinster}) {
    EXPECT_GT(wert, 0);
    EXPECT_LT(wert, 10'000'000);
  }
  EXPECT_LE(r->kleinster, r->geglaettet);
  EXPECT_GE(r->abweichung, 0);
#endif
  tcp::socket offen(k, tcp::v4());
  EXPECT_FALSE(Rundlaufzeit(static_cast<std::uintptr_t>(offen.native_handle()))) << "not connected";
}

}  // namespace
}  // namespace lagomat::plattform
