// The access guard: which host and origin may reach the control server.
#include <gtest/gtest.h>

#include "steuerung/waechter.hpp"

namespace lagomat {
namespace {

// Host is compared as text, port included: localhost:4711 is refused although it usually names the
// same machine, and so is a foreign name with the right port, since a browser sends the name it
// was given even when that resolves to loopback.
TEST(Waechter, NurEigenerHostUndEigeneHerkunftKommenDurch) {
  const std::string eigen = "127.0.0.1:4711";
  // Left out, `herkunft` is nullopt, meaning the request carries no Sec-Fetch-Site; host and
  // origin alone then decide the row.
  struct Fall { std::string host, origin; bool erlaubt; std::optional<std::string> herkunft = {}; };
  // Both checks must pass: a matching origin does not outweigh "cross-site", nor does "none"
  // excuse the wrong host. An origin must match in scheme, host and port, without even a trailing
  // slash.
  for (const auto& f : std::vector<Fall>{
           {"127.0.0.1:4711", "", true},
           {"127.0.0.1:4711", "http://127.0.0.1:4711", true},
           {"localhost:4711", "", false},
           {"127.0.0.1", "", false},
           {"127.0.0.1:4712", "", false},
           {"", "", false},
           {"evil.example:4711", "", false},
           {"127.0.0.1:4711", "http://127.0.0.1:4712", false},
           {"127.0.0.1:4711", "http://localhost:4711", false},
           {"127.0.0.1:4711", "http://127.0.0.1:4711/", false},
           {"127.0.0.1:4711", "null", false},
           {"127.0.0.1:4711", "https://127.0.0.1:4711", false},
           // Sec-Fetch-Site: only the page itself and the user's own navigation.
           {"127.0.0.1:4711", "http://127.0.0.1:4711", true, "same-origin"},
           {"127.0.0.1:4711", "", true, "none"},
           {"127.0.0.1:4711", "", false, "cross-site"},
           {"127.0.0.1:4711", "", false, "same-site"},
           {"127.0.0.1:4711", "", false, ""},
           {"127.0.0.1:4711", "http://127.0.0.1:4711", false, "cross-site"},
           {"localhost:4711", "", false, "none"},
       }) {
    // Filled by position, so a new order of string fields in `Anfrage` could still compile while
    // the rows test the wrong ones.
    Anfrage a{"/status", f.host, f.origin, "", f.herkunft};
    EXPECT_EQ(Erlaubt(a, eigen), f.erlaubt) << f.host << " / " << f.origin;
  }
}

TEST(Waechter, AblehnungIst403MitVerbotenUndNosniff) {
  auto a = Verboten();
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "verboten\n");
  // The headers are compared as a whole, so an extra one fails too; nosniff keeps browsers from
  // guessing a type other than plain text.
  EXPECT_EQ(a.kopf, (decltype(a.kopf){{"Content-Type", "text/plain; charset=utf-8"},
                                      {"X-Content-Type-Options", "nosniff"}}));
}

}  // namespace
}  // namespace lagomat
