#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qorm::test
{
// Ends the test program with a failure when the scope it guards does not finish in
// time: a deadlock then fails the run instead of hanging it.
class HangGuard
{
public:
    explicit HangGuard (const char* what, std::chrono::seconds limit = std::chrono::seconds (60))
        : watcher ([this, what, limit]
          {
              std::unique_lock<std::mutex> lock (mutex);
              if (! finished.wait_for (lock, limit, [this] { return done; }))
              {
                  std::fprintf (stderr, "%s did not finish within %lld s: deadlock\n", what, (long long) limit.count());
                  std::fflush (stderr);
                  std::_Exit (EXIT_FAILURE);
              }
          })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        finished.notify_all();
        watcher.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watcher;

    HangGuard (const HangGuard&) = delete;
    HangGuard& operator= (const HangGuard&) = delete;
};
} // namespace qorm::test
