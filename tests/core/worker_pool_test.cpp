#include "base/worker_pool.h"
#include "support/deadline.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace zn {
namespace {

std::atomic<int> g_runs{0};

// Each job's context is a slot owned by one worker: the value to store comes in, the value plus
// the worker's index goes out.
struct Slot {
  std::uintptr_t value = 0;
};

void CountingJob(Slot &slot, int worker) {
  slot.value += static_cast<std::uintptr_t>(worker);
  g_runs.fetch_add(1);
}

TEST(WorkerPool, RunsJobsOnEveryWorkerAndShutsDown) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(4, &quit));
  EXPECT_EQ(pool.Count(), 4);
  g_runs = 0;
  Slot results[4];
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 4; ++i) {
      results[i].value = static_cast<std::uintptr_t>(round * 100);
      pool.Dispatch(i, MakeJob<CountingJob>(&results[i]));
    }
    for (int i = 0; i < 4; ++i) {
      pool.WaitDone(i);
      EXPECT_EQ(results[i].value, static_cast<std::uintptr_t>(round * 100 + i));
    }
  }
  EXPECT_EQ(g_runs.load(), 200);
  quit = 1;
  pool.Stop();
  EXPECT_EQ(pool.Count(), 0);
}

TEST(WorkerPool, AnEmptyJobOnlySignalsDone) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(2, &quit));
  test::FinishesWithin(std::chrono::seconds(10), "an empty job's done", [&] {
    for (int i = 0; i < 2; ++i)
      pool.Dispatch(i, Job{});
    for (int i = 0; i < 2; ++i)
      pool.WaitDone(i);
  });
  quit = 1;
  pool.Stop();
}

TEST(WorkerPool, DoneIsSetBeforeTheFirstJob) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(1, &quit));
  // Must not block: the done event starts set.
  test::FinishesWithin(std::chrono::seconds(10), "WaitDone before any job",
                       [&] { pool.WaitDone(0); });
  quit = 1;
  pool.Stop();
}

// The row split: every row exactly once, in bands of the documented sizes, whether the bands run
// on the workers or one after the other here.
TEST(ForEachRowBand, CoversEveryRowOnceWithAndWithoutWorkers) {
  std::atomic<std::uint8_t> quit{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(3, &quit));
  const struct {
    WorkerPool *pool;
    std::int64_t rows;
    int bands;
    bool on_workers;
  } cases[] = {
      {&pool, 10, 3, true},     {&pool, 2, 3, true},  // fewer rows than bands: empty bands
      {&pool, 1080, 2, true},   {&pool, 7, 4, false}, // more bands than workers: here
      {nullptr, 100, 3, false}, {&pool, 5, 1, false},
      {&pool, 0, 3, false},     {&pool, 50, 40, false}, // clamped to the most bands a split runs
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows in " << c.bands << " bands");
    std::vector<int> seen(static_cast<std::size_t>(c.rows), 0);
    std::mutex m;
    std::set<std::thread::id> threads;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans(kMaxRowBands, {-1, -1});
    std::thread::id caller;
    test::FinishesWithin(std::chrono::seconds(10), "a row split", [&] {
      caller = std::this_thread::get_id();
      ForEachRowBand(c.pool, c.rows, c.bands, [&](std::int64_t first, std::int64_t end, int i) {
        std::lock_guard<std::mutex> g(m);
        threads.insert(std::this_thread::get_id());
        spans[static_cast<std::size_t>(i)] = {first, end};
        for (std::int64_t r = first; r < end; ++r)
          ++seen[static_cast<std::size_t>(r)];
      });
    });
    for (std::int64_t r = 0; r < c.rows; ++r)
      EXPECT_EQ(seen[static_cast<std::size_t>(r)], 1) << "row " << r;
    if (c.rows > 0) {
      const int n = std::min(c.bands, kMaxRowBands);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(spans[static_cast<std::size_t>(i)].first, c.rows * i / n);
        EXPECT_EQ(spans[static_cast<std::size_t>(i)].second, c.rows * (i + 1) / n);
      }
      EXPECT_EQ(threads.count(caller) == 0, c.on_workers);
    }
  }
  quit = 1;
  pool.Stop();
}

} // namespace
} // namespace zn
