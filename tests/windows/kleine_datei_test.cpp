// Reading a small file on Windows: shared with a writer that holds the file
// open (the game saving its server list), and neither a device nor a pipe is
// read, so nothing can block.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "hilfen/ordner.hpp"
#include "plattform/plattform.hpp"

namespace {

namespace fs = std::filesystem;

struct Griff {
  HANDLE h;
  ~Griff() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

TEST(KleineDatei, GelesenWaehrendEinSchreiberSieOffenHaelt) {
  testhilfe::TempOrdner ordner;
  const auto datei = ordner.pfad() / "servers.dat";
  std::ofstream(datei, std::ios::binary) << "inhalt";
  // As a writer opens it that lets others read only: no write, no delete.
  Griff schreiber{CreateFileW(datei.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
  ASSERT_NE(schreiber.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(lagomat::plattform::LiesKleineDatei(datei, 100), "inhalt");
  EXPECT_EQ(lagomat::plattform::LiesKleineDatei(datei, 6), "inhalt");
  EXPECT_EQ(lagomat::plattform::LiesKleineDatei(datei, 5), std::nullopt) << "a larger file is never cut";
}

TEST(KleineDatei, WederGeraetNochPipe) {
  EXPECT_EQ(lagomat::plattform::LiesKleineDatei(L"\\\\.\\NUL", 100), std::nullopt);
  // A pipe whose server never writes: a read would wait for ever.
  const wchar_t* name = L"\\\\.\\pipe\\lagomat-kleine-datei-test";
  Griff server{CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64, 64, 0, nullptr)};
  ASSERT_NE(server.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(lagomat::plattform::LiesKleineDatei(name, 100), std::nullopt);
  const auto ordner = testhilfe::TempOrdner();
  EXPECT_EQ(lagomat::plattform::LiesKleineDatei(ordner.pfad(), 100), std::nullopt) << "a folder";
}

}  // namespace
