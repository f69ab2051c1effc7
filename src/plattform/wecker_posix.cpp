// POSIX side of the timer thread's sleep: a condition variable. The program
// itself keeps Asio's steady timer on POSIX; this lets the timer thread run,
// and be tested, here too.
#include <condition_variable>
#include <mutex>

#include "plattform/weckdienst.hpp"

namespace lagomat::plattform {

namespace {

class BedingungsSchlaf final : public Schlaf {
 public:
  void Schlafe(Uhr::time_point bis) override {
    std::unique_lock sperre(m_);
    if (bis == Uhr::time_point::max()) bedingung_.wait(sperre, [this] { return geweckt_; });
    else bedingung_.wait_until(sperre, bis, [this] { return geweckt_; });
    geweckt_ = false;
  }

  void Wecke() override {
    {
      std::lock_guard sperre(m_);
      geweckt_ = true;
    }
    bedingung_.notify_one();
  }

  WeckerArt Art() const override { return WeckerArt::hochaufloesend; }

 private:
  std::mutex m_;
  std::condition_variable bedingung_;
  bool geweckt_ = false;
};

}  // namespace

std::unique_ptr<Schlaf> NeuerSchlaf(bool) { return std::make_unique<BedingungsSchlaf>(); }

}  // namespace lagomat::plattform
