// Deadlines for tests: wait for a condition, polling, and give up in time, so
// that no test can hang on what never happens.
#pragma once

#include <chrono>
#include <thread>

namespace testhilfe {

using Uhr = std::chrono::steady_clock;

// Waits until `bedingung` holds, polling, at most `frist`.
template <class F>
bool warteBis(F bedingung, std::chrono::milliseconds frist = std::chrono::seconds(10)) {
  auto ende = Uhr::now() + frist;
  while (!bedingung()) {
    if (Uhr::now() >= ende) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testhilfe
