/*
 * Worker threads draw task indices from one shared atomic counter, so a thread that gets short
 * tasks simply takes more of them. One mutex guards the number of running workers and the first
 * exception caught. The calling thread waits for that number to reach zero, joins the threads and
 * only then rethrows.
 */
#include "builder/encoder/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zpt {

unsigned workerThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 2u); }

void runTasks(std::size_t count, const std::function<void(std::size_t, unsigned)>& task,
              const std::function<void()>& tick) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = 0;
  std::exception_ptr failure;
  auto work = [&](unsigned worker) {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i, worker);
      } catch (...) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        next = count;  // the others stop after their current task
      }
    }
    const std::lock_guard lock(mutex);
    --running;
    finished.notify_all();
  };
  const auto threads = static_cast<std::size_t>(std::min<std::size_t>(workerThreads(), count));
  std::vector<std::thread> pool;
  // Set before the first thread starts, because a worker may finish and count itself down while
  // others are still being created.
  running = threads;
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(work, static_cast<unsigned>(t));
    } catch (const std::system_error&) {
      const std::lock_guard lock(mutex);
      // Workers that never started must not be waited for: with 2 planned and the second failing,
      // 1 comes off and the count can still reach 0.
      running -= threads - t;
      break;
    }
  }
  if (pool.empty()) {
    running = 1;
    work(0);  // no thread could be started: the work is done here
  }
  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
      // Workers need the mutex to finish, so a slow tick must not hold it.
      lock.unlock();
      if (tick) tick();
      lock.lock();
    }
  }
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zpt
