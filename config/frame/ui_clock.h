// The clock the UI loop and the service waits run on: the steady clock in the
// program, a fake one that tests move, so that a wait of 120 seconds takes
// none in a test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

class UiClock {
 public:
  virtual ~UiClock() = default;
  virtual uint64_t NowMs() = 0;
  // A pause; the real clock's ends early when the process is stopped.
  virtual void Sleep(std::chrono::milliseconds pause) = 0;
  // True when the loop waits for events in real time (the fake clock's
  // loops never wait: time moves only when a test moves it).
  virtual bool Real() const = 0;
};

class RealUiClock : public UiClock {
 public:
  uint64_t NowMs() override;
  void Sleep(std::chrono::milliseconds pause) override;
  bool Real() const override { return true; }
};

class FakeUiClock : public UiClock {
 public:
  uint64_t NowMs() override { return now_.load(); }
  void Sleep(std::chrono::milliseconds pause) override { now_ += static_cast<uint64_t>(pause.count()); }
  bool Real() const override { return false; }
  void Advance(std::chrono::milliseconds by) { now_ += static_cast<uint64_t>(by.count()); }
  uint64_t slept() const { return now_.load(); }

 private:
  std::atomic<uint64_t> now_{0};
};
