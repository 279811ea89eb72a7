// Timing a piece of work spread over threads, and the two sides of a row in
// alternating rounds, for the benchmarks of the centre's core.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// Runs work(number) for count numbers from first on threads; the seconds taken.
template <typename Work>
double Timed(unsigned threads, uint32_t first, uint32_t count, Work work) {
  std::atomic<uint32_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (uint32_t i = next++; i < count; i = next++) work(first + i);
    });
  for (std::thread& t : pool) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A round of at least 25 numbers and six a thread, so that its ragged end
// (threads done early) stays small.
inline uint32_t RoundSize(unsigned threads) { return std::max<uint32_t>(25, 6 * threads); }

struct SideSeconds {
  double first = 0, second = 0;
};
// The two sides of a row, count numbers each, in alternating rounds of up to
// roundSize: side(offset, n) runs the side's n numbers from offset (0 to
// count) and returns its seconds. Where ext4 keeps no journal a new inode is
// searched past the inodes freed in the last minute, so one side run whole
// after the other would be charged for the other's frees.
template <typename First, typename Second>
SideSeconds AlternatingRounds(uint32_t count, uint32_t roundSize, First first, Second second) {
  SideSeconds s;
  roundSize = std::max<uint32_t>(roundSize, 1);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(roundSize, count - done);
    s.first += first(done, n);
    s.second += second(done, n);
    done += n;
  }
  return s;
}
