// Timing a piece of work spread over threads, for the benchmarks of the
// delivery engine and the retrieval marks.
#pragma once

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
