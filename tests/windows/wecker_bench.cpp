// Benchmark: prints figures, asserts nothing. How late each kind of timer
// wakes after its due time, over 50 waits of 10 ms: the program's timer
// thread on a high-resolution timer, its fallback (a plain timer, 1 ms system
// tick), and Asio's steady timer as the peer. On Windows with the default 15.6 ms tick the
// peer wakes up to a tick late; Wine's timers are exact for all three.
//
// With the argument "last" it first starts one busy thread of normal priority
// per logical processor, as a game that loads chunks does, and then prints the
// same figures: how late the timers wake while the CPU is full.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plattform/plattform.hpp"
#include "plattform/wecker.hpp"

namespace {

using Uhr = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

template <class Timer>
void miss(const char* name, boost::asio::io_context& k, Timer& t) {
  std::vector<double> spaet;
  for (int i = 0; i < 50; ++i) {
    const auto faellig = Uhr::now() + std::chrono::milliseconds(10);
    t.expires_at(faellig);
    Uhr::time_point ende{};
    t.async_wait([&](boost::system::error_code) { ende = Uhr::now(); });
    k.restart();
    k.run_for(std::chrono::seconds(5));
    spaet.push_back(Ms(ende - faellig).count());
  }
  std::sort(spaet.begin(), spaet.end());
  std::printf("%-26s late by median %6.2f ms, 90%% %6.2f ms, max %6.2f ms\n", name, spaet[spaet.size() / 2],
              spaet[spaet.size() * 9 / 10], spaet.back());
}

}  // namespace

// One busy thread per logical processor until `aus` is set.
std::vector<std::thread> lastFaeden(const std::atomic<bool>& aus) {
  std::vector<std::thread> faeden;
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i)
    faeden.emplace_back([&aus] {
      volatile std::uint64_t x = 0;
      while (!aus.load(std::memory_order_relaxed)) x = x + 1;
    });
  return faeden;
}

int main(int argc, char** argv) {
  const bool last = argc > 1 && std::strcmp(argv[1], "last") == 0;
  std::atomic<bool> aus{false};
  std::vector<std::thread> faeden;
  if (last) faeden = lastFaeden(aus);
  std::printf("%s\n", last ? "with load: one busy thread per logical processor"
                           : "without load (run \"wecker_pruefung.exe last\" for the figures under load)");
  boost::asio::io_context k;
  // The peer first: the fallback raises the system tick for the whole process.
  boost::asio::steady_timer asio(k);
  miss("asio::steady_timer", k, asio);
  // The program's timers run as in the relay: on a thread raised a step above
  // normal, each context with a timer thread of its own, whose kind the
  // context's first timer decides. The last line then shares that thread.
  std::thread relais([&k] {
    lagomat::plattform::HebeVorrang(lagomat::plattform::Vorrang::relais);
    boost::asio::io_context kHoch, kGrob;
    lagomat::plattform::Wecker hoch(kHoch.get_executor());
    const auto drossel = lagomat::plattform::DrosselungAbgeschaltet();
    std::printf("power throttling off: execution speed %s, timer resolution %s (Windows 11 only)\n",
                drossel.ausfuehrung ? "yes" : "REFUSED", drossel.zeitaufloesung ? "yes" : "refused");
    miss("Wecker (high resolution)", kHoch, hoch);
    lagomat::plattform::Wecker grob(kGrob.get_executor(), false);
    miss("Wecker (fallback)", kGrob, grob);
    boost::asio::steady_timer asio(k);
    miss("asio::steady_timer, 1 ms", k, asio);
  });
  relais.join();
  aus = true;
  for (auto& f : faeden) f.join();
  return 0;
}
