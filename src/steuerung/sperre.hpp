// The control lock, taken without holding a thread: a request that waits for
// it is parked, not blocked, so the serving threads stay free for the requests
// that need no lock (the page, a refusal, /ende). Waiters get it in the order
// in which they asked.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lagomat {

class Sperre {
 public:
  // Holds the lock until it is destroyed.
  class Halter {
   public:
    explicit Halter(Sperre& s) : s_(&s) {}
    Halter(Halter&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Halter& operator=(Halter&&) = delete;
    ~Halter() {
      if (s_) s_->gibFrei();
    }

   private:
    Sperre* s_;
  };

  // Waits until the lock is free, then holds it.
  boost::asio::awaitable<Halter> Nimm() {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto weiter) {
          boost::asio::any_io_executor ex = boost::asio::get_associated_executor(weiter);
          anstellen({std::move(ex), std::move(weiter)});
        },
        boost::asio::use_awaitable);
    co_return Halter(*this);
  }

 private:
  // A waiter's way on: its executor and what resumes it there.
  struct Weiter {
    boost::asio::any_io_executor ex;
    boost::asio::any_completion_handler<void()> fort;
  };

  // A free lock goes to the caller at once, else the caller queues. Either way
  // it goes on through its own executor, never inside another's call.
  void anstellen(Weiter weiter) {
    std::unique_lock sperre(mu_);
    if (belegt_) {
      wartende_.push_back(std::move(weiter));
      return;
    }
    belegt_ = true;
    sperre.unlock();
    weitergeben(std::move(weiter));
  }

  // The lock passes to the first waiter, or becomes free.
  void gibFrei() {
    std::unique_lock sperre(mu_);
    if (wartende_.empty()) {
      belegt_ = false;
      return;
    }
    auto naechster = std::move(wartende_.front());
    wartende_.pop_front();
    sperre.unlock();
    weitergeben(std::move(naechster));
  }

  static void weitergeben(Weiter weiter) {
    boost::asio::post(weiter.ex, [fort = std::move(weiter.fort)]() mutable { std::move(fort)(); });
  }

  std::mutex mu_;  // held for a few instructions, never across a wait
  bool belegt_ = false;
  std::deque<Weiter> wartende_;
};

}  // namespace lagomat
