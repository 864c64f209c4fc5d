// The print's worker pool: jobs in posting order, the first error kept, every thread joined on
// every path, and the inline case where no worker could start. The budget's count of the prints
// in progress.

#include "print/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "krw/data.h"
#include "krw/host/os.h"
#include "krw/host/connection.h"
#include "krw/platform.h"

namespace krw::print {
namespace {

TEST(WorkerPool, RunsEveryJobWithItsWorkerAndWaitsForThem) {
  for (const unsigned threads : {0U, 1U, 3U}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    WorkerPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    std::vector<int> done(200, 0);
    std::atomic<bool> worker_out_of_range{false};
    std::vector<WorkerPool::Ticket> tickets;
    for (std::size_t i = 0; i < done.size(); ++i) {
      tickets.push_back(pool.Post([&, i](unsigned worker) {
        if (worker >= std::max(threads, 1U)) worker_out_of_range = true;
        done[i] = static_cast<int>(i) + 1;
      }));
    }
    // In posting order, each ticket's result is there once its wait returns.
    for (std::size_t i = 0; i < done.size(); ++i) {
      tickets[i].Wait();
      EXPECT_EQ(done[i], static_cast<int>(i) + 1);
    }
    pool.WaitAll();
    EXPECT_FALSE(worker_out_of_range);
  }
}

TEST(WorkerPool, KeepsTheFirstErrorInPostingOrderAndRaisesItOnce) {
  for (const unsigned threads : {0U, 2U}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    WorkerPool pool(threads);
    std::vector<WorkerPool::Ticket> tickets;
    for (int i = 0; i < 20; ++i) {
      tickets.push_back(pool.Post([i](unsigned) {
        if (i == 7 || i == 12) throw Exception("falhou o trabalho " + std::to_string(i));
      }));
    }
    try {
      pool.WaitAll();
      ADD_FAILURE() << "no error raised";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "falhou o trabalho 7");
    }
    // Raised once by WaitAll; the other failed job's ticket still raises its own.
    EXPECT_NO_THROW(tickets[7].Wait());
    EXPECT_THROW(tickets[12].Wait(), Exception);
    EXPECT_NO_THROW(tickets[12].Wait());
    EXPECT_NO_THROW(pool.WaitAll());
  }
}

TEST(WorkerPool, CancelAndTheEndDropWhatHasNotStarted) {
  std::atomic<int> ran{0};
  std::atomic<bool> release{false}, started{false};
  {
    WorkerPool pool(1);
    WorkerPool::Ticket blocking = pool.Post([&](unsigned) {
      started = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ran;
    });
    std::vector<WorkerPool::Ticket> queued;
    for (int i = 0; i < 5; ++i) queued.push_back(pool.Post([&](unsigned) { ++ran; }));
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.Cancel();
    release = true;
    blocking.Wait();
    for (WorkerPool::Ticket& ticket : queued) {
      try {
        ticket.Wait();
        ADD_FAILURE() << "a dropped job's ticket raised nothing";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "trabalho interrompido");
      }
    }
    pool.WaitAll();  // cancelled jobs are not errors of the pool
    // Jobs left queued at the pool's end are dropped, and its destructor joins its thread.
    release = false;
    pool.Post([&](unsigned) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < 5; ++i) pool.Post([&](unsigned) { ++ran; });
    release = true;
  }
  EXPECT_GE(ran.load(), 1);
  EXPECT_LE(ran.load(), 6);
}

TEST(ThreadBudget, SplitJobsStayBetweenOneAndTheCompanies) {
  struct Case {
    int wanted;
    std::size_t companies, at_most, expected;
  } cases[] = {
      {3, 10, 64, 3}, {3, 2, 64, 2}, {1, 10, 64, 1}, {5, 0, 64, 1}, {200, 300, 64, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitJobs(c.wanted, c.companies, c.at_most), c.expected)
        << c.wanted << " " << c.companies;
  }
  const std::size_t machine = SplitJobs(0, 1000, 4);
  EXPECT_GE(machine, 1U);
  EXPECT_LE(machine, 4U);
  EXPECT_LE(ThreadsBeside(2, 3), 3U);
  EXPECT_EQ(ThreadsBeside(100000, 8), 0U);
}

// A connection whose snapshot can be refused, as a database held by another program refuses it.
class Refusing : public TkSQLConnection {
 public:
  explicit Refusing(bool refuse) : refuse_(refuse) {}
  void Query(const std::string&, TDataSet&) override {}
  std::string Describe() const override { return "refusing"; }
  void BeginSnapshot() override {
    if (refuse_) throw Exception("banco em uso");
  }

 private:
  bool refuse_;
};

// The budget shares the processors among the prints in progress: a print nested in another on
// its thread (the library's own scope inside the host's print) is not a second one, and a print
// whose snapshot was refused, or that ended, no longer counts; a miscount would halve every
// stage's threads for the rest of the process, or give them processors taken by other prints.
#if defined(__linux__)
// The budget counts the processors the process may run on, not the machine's: a print under
// taskset or in a container's CPU set starts no more threads than it has processors for. Each
// case runs on a thread of its own bound to the first processors it is allowed (the affinity
// is the thread's), so the rest of the suite keeps its processors.
TEST(ThreadBudget, CountsTheProcessorsTheAffinityLeaves) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  struct Case {
    int processors;
    // ProcessorsBeside(2); ThreadsBeside(3, 1), the layout thread's; WorkersBeside(2, 16), the
    // page workers'
    unsigned beside_two, layout_threads, page_threads;
  } cases[] = {
      {1, 0, 0, 0},
      {2, 2, 0, 2},
      {3, 3, 1, 3},
  };
  for (const Case& c : cases) {
    if (CPU_COUNT(&allowed) < c.processors) continue;
    cpu_set_t bound;
    CPU_ZERO(&bound);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < c.processors; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &bound);
        ++taken;
      }
    }
    unsigned usable = 0, beside_two = 0, layout_threads = 0, page_threads = 0;
    bool set = false;
    std::thread([&] {
      set = sched_setaffinity(0, sizeof bound, &bound) == 0;
      usable = os::UsableProcessors();
      beside_two = ProcessorsBeside(2);
      layout_threads = ThreadsBeside(3, 1);
      page_threads = WorkersBeside(2, 16);
    }).join();
    ASSERT_TRUE(set) << c.processors;
    EXPECT_EQ(usable, static_cast<unsigned>(c.processors));
    EXPECT_EQ(beside_two, c.beside_two) << c.processors;
    EXPECT_EQ(layout_threads, c.layout_threads) << c.processors;
    EXPECT_EQ(page_threads, c.page_threads) << c.processors;
  }
}
#endif

TEST(ThreadBudget, EachPrintCountsOnceWhileItRuns) {
  const int before = PrintsInProgress();
  Refusing fine(false);
  {
    const PrintScope print(&fine);
    EXPECT_EQ(PrintsInProgress(), before + 1);
    {
      const PrintScope nested(&fine);
      EXPECT_EQ(PrintsInProgress(), before + 1);
    }
    int beside = 0;
    std::thread other([&] {
      const PrintScope second(&fine);
      beside = PrintsInProgress();
    });
    other.join();
    EXPECT_EQ(beside, before + 2);
    EXPECT_EQ(PrintsInProgress(), before + 1);
  }
  EXPECT_EQ(PrintsInProgress(), before);
  Refusing refused(true);
  EXPECT_THROW(PrintScope scope(&refused), Exception);
  EXPECT_EQ(PrintsInProgress(), before);
}

}  // namespace
}  // namespace krw::print
