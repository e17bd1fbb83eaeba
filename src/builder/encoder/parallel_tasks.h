// Runs independent tasks on a few threads while the calling thread reports
// progress.
#pragma once

#include <cstddef>
#include <functional>

namespace zpt {

// Threads used for the work of one build: both cores of a small machine,
// and no more, which keeps memory (an index per thread) predictable.
unsigned workerThreads();

// Calls task(i, worker) for every i below `count`, on workerThreads()
// threads, and tick() on the calling thread about ten times a second until
// all are done. `worker` (below workerThreads()) names the thread, so that a
// task can reuse what an earlier task on it left. An exception thrown by a
// task is rethrown here once all threads stopped.
void runTasks(std::size_t count, const std::function<void(std::size_t, unsigned)>& task,
              const std::function<void()>& tick);

}  // namespace zpt
