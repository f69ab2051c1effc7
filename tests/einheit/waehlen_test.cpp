// Name lookups for dials: a lookup that ends after its waiter's io_context is
// gone touches nothing of that context.
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "hilfen/netz.hpp"
#include "proxy/waehlen.hpp"

namespace lagomat {
namespace {

using namespace std::chrono_literals;
using testhilfe::tcp;

// A lookup that says when it has been asked and answers only once released.
struct GehalteneSuche {
  std::promise<void> gefragt;
  std::promise<void> freigabe;
  std::shared_future<void> freigegeben = freigabe.get_future().share();

  Namenssuche suche(std::shared_ptr<int> zeuge) {
    return [this, zeuge, freigegeben = freigegeben](const std::string&, const std::string&) {
      gefragt.set_value();
      freigegeben.wait();
      return Treffer{{}, {tcp::endpoint(boost::asio::ip::address_v4::loopback(), 1)}};
    };
  }
};

// Whether the lookup comes back before or after the waiter's context is
// destroyed (the waiter never runs again either way).
class SpaeteAntwort : public ::testing::TestWithParam<bool> {};

TEST_P(SpaeteAntwort, BeruehrtDenZerstoertenKontextNicht) {
  const bool antwortVorDemZerstoeren = GetParam();
  GehalteneSuche gehalten;
  auto zeuge = std::make_shared<int>(0);  // lives as long as the lookup's state
  std::weak_ptr<int> zustandLebt = zeuge;
  auto kontext = std::make_unique<boost::asio::io_context>(1);
  {
    Namensdienst dienst(gehalten.suche(std::move(zeuge)));
    boost::asio::co_spawn(*kontext, dienst.Finde("name.test", 25565), boost::asio::detached);
    auto gefragt = gehalten.gefragt.get_future();
    while (gefragt.wait_for(0s) != std::future_status::ready) kontext->run_for(10ms);
  }
  if (!antwortVorDemZerstoeren) kontext.reset();
  gehalten.freigabe.set_value();
  // The lookup's thread holds the lookup's state until it has answered.
  EXPECT_TRUE(testhilfe::warteBis([&] { return zustandLebt.expired(); }))
      << "the lookup thread must end";
  kontext.reset();
}

INSTANTIATE_TEST_SUITE_P(Namensdienst, SpaeteAntwort, ::testing::Bool(), [](const auto& info) {
  return info.param ? "AntwortVorDemZerstoeren" : "AntwortNachDemZerstoeren";
});

}  // namespace
}  // namespace lagomat
