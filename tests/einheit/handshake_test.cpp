// The VarInt codec, the first-frame reader and the handshake rewrite.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "hilfen/netz.hpp"
#include "proxy/handshake.hpp"

namespace lagomat {
namespace {

using testhilfe::hex;
using namespace std::chrono_literals;

// Seven bits go into each byte, lowest first, and the high bit says that more follow: 767 is 5 *
// 128 + 127, hence FF 05. The value is cut to 32 bits first, so -1 takes five bytes instead of ten
// and 2^32 + 5 is written as 5.
TEST(Varint, SchreibtKuerzesteForm) {
  struct Fall { std::int64_t wert; std::string bytes; };
  for (const auto& f : std::vector<Fall>{{0, "00"}, {1, "01"}, {127, "7F"}, {128, "80 01"},
                                          {767, "FF 05"}, {2147483647, "FF FF FF FF 07"},
                                          {-1, "FF FF FF FF 0F"}, {(std::int64_t{1} << 32) + 5, "05"}}) {
    EXPECT_EQ(Varint(f.wert), hex(f.bytes)) << f.wert;
  }
}

// The returned position is an index into the whole buffer, not a length: starting at 1, FF 05 ends
// at 3. Longer forms than needed, such as 80 00, are accepted. Four bytes give 28 bits, so the
// fifth adds its low four: 08 on top of FF FF FF FF makes 0x8FFFFFFF, a negative number. A fifth
// byte that still announces another is an error.
TEST(Varint, LiestWertePositionenUndFehler) {
  struct Fall { std::string bytes; std::size_t start; std::int32_t wert; std::size_t pos; std::string fehler; };
  for (const auto& f : std::vector<Fall>{
           {"00", 0, 0, 1, ""},
           {"AA FF 05 99", 1, 767, 3, ""},
           {"80 00", 0, 0, 2, ""},
           {"FF FF FF FF 0F", 0, -1, 5, ""},
           {"FF FF FF FF 7F", 0, -1, 5, ""},  // a fifth byte's high value bits are dropped
           {"FF FF FF FF 08", 0, static_cast<std::int32_t>(0x8FFFFFFFu), 5, ""},
           {"", 0, 0, 0, "zu kurz"},
           {"80 80", 0, 0, 0, "zu kurz"},
           {"05", 1, 0, 0, "zu kurz"},
           {"80 80 80 80 80 00", 0, 0, 0, "varint zu lang"},
       }) {
    auto d = hex(f.bytes);
    auto r = LiesVarint(d, f.start);
    EXPECT_EQ(r.fehler, f.fehler) << f.bytes;
    if (f.fehler.empty()) {
      EXPECT_EQ(r.pos, f.pos) << f.bytes;
      EXPECT_EQ(r.wert, f.wert) << f.bytes;
    } else {
      EXPECT_EQ(r.wert, 0);
      EXPECT_EQ(r.pos, 0u);
    }
  }
}

// Target host 203.0.113.50 at port 25570; the client spoke to 127.0.0.1:25565.
constexpr const char* zielHost = "203.0.113.50";
// 25570 is 63 E2 in the frames below, high byte first; the client's 25565 is 63 DD.
constexpr std::int64_t zielPort = 25570;

struct Rahmen {
  std::string name;
  std::string eingabe;      // the whole first frame, prefix and body
  std::string fehler;       // expected error of the rewrite
  std::string erstesStueck; // expected first chunk
};

// In "Login" the prefix 10 counts 16 body bytes: ID 00, version FF 05, address length 09, nine
// address bytes, port 63 DD and 02. The new host has 12 characters, three more, so the address
// length becomes 0C and the prefix 13. Whatever follows a NUL in the address is kept and counted:
// 0D (9 + 4) becomes 10 (12 + 4). Overlong numbers come out in their shortest form. In the rows
// with an error the first chunk equals the input byte for byte.
const std::vector<Rahmen> rahmen = {
    {"Login", "10 00 FF 05 09 31 32 37 2E 30 2E 30 2E 31 63 DD 02", "",
     "13 00 FF 05 0C 32 30 33 2E 30 2E 31 31 33 2E 35 30 63 E2 02"},
    {"Anhang ab NUL", "14 00 FF 05 0D 31 32 37 2E 30 2E 30 2E 31 00 78 79 00 63 DD 02", "",
     "17 00 FF 05 10 32 30 33 2E 30 2E 31 31 33 2E 35 30 00 78 79 00 63 E2 02"},
    {"Adresse beginnt mit NUL", "0A 00 FF 05 03 00 61 62 63 DD 01", "",
     "16 00 FF 05 0F 32 30 33 2E 30 2E 31 31 33 2E 35 30 00 61 62 63 E2 01"},
    {"Port als letztes", "0F 00 FF 05 09 31 32 37 2E 30 2E 30 2E 31 63 DD", "",
     "12 00 FF 05 0C 32 30 33 2E 30 2E 31 31 33 2E 35 30 63 E2"},
    {"Port unvollstaendig", "0E 00 FF 05 09 31 32 37 2E 30 2E 30 2E 31 63", "kaputter Handshake",
     "0E 00 FF 05 09 31 32 37 2E 30 2E 30 2E 31 63"},
    {"Laenge zu gross", "10 00 FF 05 20 31 32 37 2E 30 2E 30 2E 31 63 DD 02", "kaputter Handshake",
     "10 00 FF 05 20 31 32 37 2E 30 2E 30 2E 31 63 DD 02"},
    {"Laenge negativ", "0A 00 FF 05 FF FF FF FF 0F 00 00", "kaputter Handshake",
     "0A 00 FF 05 FF FF FF FF 0F 00 00"},
    {"kein Handshake", "02 01 00", "kein Handshake", "02 01 00"},
    {"leerer Rahmen", "00", "kein Handshake", "00"},
    {"endet in Version", "02 00 FF", "zu kurz", "02 00 FF"},
    {"Version zu lang", "07 00 80 80 80 80 80 00", "varint zu lang", "07 00 80 80 80 80 80 00"},
    {"Version ueberlang", "11 00 FF 85 00 09 31 32 37 2E 30 2E 30 2E 31 63 DD 02", "",
     "13 00 FF 05 0C 32 30 33 2E 30 2E 31 31 33 2E 35 30 63 E2 02"},
    {"Paket-ID ueberlang", "11 80 00 FF 05 09 31 32 37 2E 30 2E 30 2E 31 63 DD 02", "",
     "13 00 FF 05 0C 32 30 33 2E 30 2E 31 31 33 2E 35 30 63 E2 02"},
    {"Version -1", "13 00 FF FF FF FF 7F 09 31 32 37 2E 30 2E 30 2E 31 63 DD 02", "",
     "16 00 FF FF FF FF 0F 0C 32 30 33 2E 30 2E 31 31 33 2E 35 30 63 E2 02"},
};

TEST(Handshake, UmschreibenNachTabelle) {
  for (const auto& r : rahmen) {
    auto roh = hex(r.eingabe);
    auto laenge = LiesVarint(roh, 0);
    ASSERT_TRUE(laenge.fehler.empty()) << r.name;
    // Splits the frame by hand as the socket reader would: everything read, then the body without
    // its length prefix.
    ErstesPaket paket{roh, Bytes(roh.begin() + static_cast<std::ptrdiff_t>(laenge.pos), roh.end()), {}};
    const Bytes vorher = *paket.inhalt;
    EXPECT_EQ(SchreibeHandshakeUm(*paket.inhalt, zielHost, zielPort).fehler, r.fehler) << r.name;
    EXPECT_EQ(ErstesStueck(paket, zielHost, zielPort), hex(r.erstesStueck)) << r.name;
    EXPECT_EQ(*paket.inhalt, vorher) << r.name << ": the packet given must not change";
  }
}

// 81 08 means 1 + 8 * 128 = 1025, over the limit of 1024, so such a frame has no body; the bytes
// already read must still be passed on as they are.
TEST(Handshake, OhneInhaltBleibtDasGelesene) {
  ErstesPaket nurPraefix{hex("81 08"), std::nullopt, {}};
  EXPECT_EQ(ErstesStueck(nurPraefix, zielHost, zielPort), hex("81 08"));
}

// Reading the first frame from a real socket: what it returns, and what it
// leaves in the socket for the pipe.
class ErsterRahmen : public ::testing::Test {
 protected:
  // Sends the bytes over a real connection and runs the reader on the accepted end. Afterwards the
  // member socket still holds what the reader left, so a test can go on reading from it.
  ErstesPaket lies(const Bytes& gesendet, bool danachSchliessen) {
    auto ln = testhilfe::lauscher(k);
    auto client = testhilfe::verbinde(k, ln.local_endpoint().port());
    auto s = testhilfe::nimmAn(ln);
    server = std::move(*s);
    if (!gesendet.empty()) testhilfe::sende(client, gesendet);
    // An open client is moved into the fixture, because the local socket would close on return and
    // the server end would then see the end of the stream.
    if (danachSchliessen) client.close();
    else gegenueber = std::move(client);
    std::optional<ErstesPaket> ergebnis;
    // The handler writes to a local variable by reference, so this method must not return before
    // the handler has run.
    boost::asio::co_spawn(k, LiesErstesPaket(server), [&](std::exception_ptr, ErstesPaket p) {
      ergebnis = std::move(p);
    });
    // A context that has run out of work stays stopped, and its run calls return at once until it
    // is restarted.
    k.restart();
    auto ende = testhilfe::Uhr::now() + 5s;
    while (!ergebnis && testhilfe::Uhr::now() < ende) k.run_one_for(50ms);
    // Closing the socket makes the pending read fail, which lets the coroutine finish and deliver
    // its result. Without this the second loop would wait forever.
    if (!ergebnis) {
      server.close();
      k.restart();
      while (!ergebnis) k.run_one();
      gewartet = true;
    }
    return *ergebnis;
  }

  // Declared before the sockets so that it is destroyed after them.
  boost::asio::io_context k;
  testhilfe::tcp::socket server{k};
  testhilfe::tcp::socket gegenueber{k};
  bool gewartet = false;  // the read was still waiting at the deadline
};

// A frame of 1024 bytes, the largest whose body is read.
Bytes rahmen1024() {
  // 80 08 is 8 * 128 = 1024; with the two prefix bytes the frame is 1026 bytes long.
  Bytes r = hex("80 08");
  r.resize(2 + 1024, 0x42);
  return r;
}

// Bytes read beyond the frame would be lost to the pipe, so the reader must take no more than it
// needs. It gives up on a prefix after three bytes and on a length over 1024 right after the
// prefix, both times without a body. The empty frame is different: its body is present, but has no
// bytes.
TEST_F(ErsterRahmen, LiestGenauEinenRahmenUndLaesstDenRestLiegen) {
  struct Fall {
    std::string name;
    Bytes gesendet;
    Bytes roh;                   // what the reader returns as read
    std::optional<Bytes> inhalt; // the body, when it was read
    Bytes rest;                  // what stays in the socket for the pipe
  };
  const Bytes gross = rahmen1024();
  for (const auto& f : std::vector<Fall>{
           {"Handshake und Folgepaket", hex("10 00 FF 05 09 31 32 37 2E 30 2E 30 2E 31 63 DD 01 01 00"),
            hex("10 00 FF 05 09 31 32 37 2E 30 2E 30 2E 31 63 DD 01"),
            hex("00 FF 05 09 31 32 37 2E 30 2E 30 2E 31 63 DD 01"), hex("01 00")},
           {"Praefix ohne Ende nach drei Bytes", hex("80 80 80 01 02"), hex("80 80 80"), std::nullopt,
            hex("01 02")},
           {"Laenge ueber 1024", hex("81 08 AA"), hex("81 08"), std::nullopt, hex("AA")},
           {"Laenge 1024", gross, gross, Bytes(gross.begin() + 2, gross.end()), {}},
           {"leerer Rahmen", hex("00"), hex("00"), Bytes{}, {}},
       }) {
    // The client stays open here, so a reader that wanted more bytes than the frame has would run
    // into the deadline and come back with an error.
    auto p = lies(f.gesendet, false);
    EXPECT_TRUE(p.fehler.empty()) << f.name << ": " << p.fehler;
    EXPECT_EQ(p.roh, f.roh) << f.name;
    EXPECT_EQ(p.inhalt, f.inhalt) << f.name;
    if (!f.rest.empty()) {
      EXPECT_EQ(testhilfe::lies(server, f.rest.size()), f.rest) << f.name;
    }
  }
}

// What the reader returns is what the rewrite takes.
TEST_F(ErsterRahmen, GelesenerHandshakeWirdUmgeschrieben) {
  auto p = lies(hex("10 00 FF 05 09 31 32 37 2E 30 2E 30 2E 31 63 DD 01"), false);
  EXPECT_EQ(ErstesStueck(p, zielHost, zielPort),
            hex("13 00 FF 05 0C 32 30 33 2E 30 2E 31 31 33 2E 35 30 63 E2 01"));
}

// FE 01 announces 126 + 128 = 254 bytes, but only three follow. The reader has to hang until the
// five-second deadline; the error then comes from closing the socket.
TEST_F(ErsterRahmen, WartetAufDenGanzenInhalt) {
  auto p = lies(hex("FE 01 00 01 02"), false);
  EXPECT_TRUE(gewartet) << "a body of 254 bytes must be waited for";
  EXPECT_FALSE(p.fehler.empty());
}

// The connection ends before the first byte, inside the body and inside the prefix. Bytes that had
// already arrived are not handed out, and the read ends by itself, without the deadline.
TEST_F(ErsterRahmen, AbbruchMittenImRahmenIstEinFehler) {
  for (const auto& gesendet : {std::string(""), std::string("10 00 FF 05"), std::string("80")}) {
    auto p = lies(hex(gesendet), true);
    EXPECT_FALSE(p.fehler.empty()) << gesendet;
    EXPECT_TRUE(p.roh.empty()) << gesendet;
    EXPECT_FALSE(gewartet);
  }
}

}  // namespace
}  // namespace lagomat
