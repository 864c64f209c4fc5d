#pragma once

// The threads of a print: one rule for how many a print may start beside its own thread, and one
// pool that runs the work given to them. Every stage that works beside the print's thread (the
// readers, the layout thread, the page workers, the compressors of the PDF and of the XLSX, the
// companies of a split) draws its threads from here, so that the rule is written once.
//
// This header is a leaf: it includes nothing of the host, so the stages below the print's owner
// may draw from it without depending on the owner.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "krw/export.h"

namespace krw::print {

// The prints in progress in the process, on every thread: a print counts from PrintStarted to
// PrintEnded (the data layer's outermost PrintScope, which holds its snapshot, calls them).
KRW_HOST_API int PrintsInProgress() noexcept;
KRW_HOST_API void PrintStarted() noexcept;
KRW_HOST_API void PrintEnded() noexcept;

// The processors a print may give threads of its own beside its thread: those the process may
// run on, when there are at least `at_least`, and while other prints run in the process at the
// same time (a split), kThreadsPerPrint for each of them; otherwise 0. Where the processors are
// already taken by other prints, threads beside a print would only cost.
KRW_HOST_API unsigned ProcessorsBeside(unsigned at_least) noexcept;

// The threads a print's stage may start beside the print's thread: the processors beside it
// (ProcessorsBeside(at_least)) shared among the prints in progress, less the print's own thread,
// at most `at_most`; 0 where the stage's work is better done on the print's thread.
KRW_HOST_API unsigned ThreadsBeside(unsigned at_least, unsigned at_most) noexcept;

// The workers of a stage the print's thread hands its work to and then mostly waits for (the
// replay of the spooled pages: it reads the chunks and writes what the workers rendered): the
// processors beside it (ProcessorsBeside(at_least)) shared among the prints in progress, the
// print's own thread not taken off since it waits meanwhile, at most `at_most`; 0 where a
// print's share is a single processor. On two processors, two workers keep both rendering.
KRW_HOST_API unsigned WorkersBeside(unsigned at_least, unsigned at_most) noexcept;

// The processors a print's stages are sized for at most while other prints run beside it.
inline constexpr unsigned kThreadsPerPrint = 4;

// The companies printed at the same time by a split: `wanted` (--jobs) when it is given (> 0),
// else the processors the process may run on; never more than `companies` nor `at_most`, never
// fewer than one.
KRW_HOST_API std::size_t SplitJobs(int wanted, std::size_t companies, std::size_t at_most) noexcept;

// Worker threads that run jobs in the order they are posted. Each job is told which worker runs
// it (0 to Threads() - 1), so that a stage can keep one state per worker (a compressor, a
// renderer). A job's exception is kept for its ticket and the first of them (in posting order)
// for WaitAll. The destructor drops the jobs not yet started, waits for those running and joins
// every thread, on every path; a job that waits for something must be released by its owner
// before the pool is destroyed.
class KRW_HOST_API WorkerPool {
 public:
  using Job = std::function<void(unsigned worker)>;

  struct Slot;

  // One posted job: waited for by whoever needs its result.
  class KRW_HOST_API Ticket {
   public:
    Ticket() = default;
    // Waits until the job has run; raises its exception, once. A job dropped by Cancel raises
    // "trabalho interrompido". Only while its pool lives.
    void Wait();
    bool Done() const;
    bool Valid() const noexcept { return slot_ != nullptr; }

   private:
    friend class WorkerPool;
    explicit Ticket(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<Slot> slot_;
  };

  // Starts up to `threads` workers; fewer when the system refuses one (Threads() says how many
  // started). With none, Post runs each job on the calling thread before it returns (worker 0).
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned Threads() const noexcept { return static_cast<unsigned>(threads_.size()); }

  Ticket Post(Job job);

  // Waits until every posted job has run or been dropped; raises the first exception (in
  // posting order) of a job whose ticket has not raised it already.
  void WaitAll();

  // Drops the jobs not yet started (their tickets raise "trabalho interrompido"); the running
  // ones go on to their end.
  void Cancel();

 private:
  void Work(unsigned worker);
  // Marks the jobs not yet started dropped and forgets them; under mutex_.
  void DropQueued();
  void Finish(const std::shared_ptr<Slot>& slot, std::exception_ptr error, bool was_running);

  std::mutex mutex_;
  std::condition_variable queued_, finished_;
  std::deque<std::shared_ptr<Slot>> queue_;
  std::size_t running_ = 0;
  uint64_t posted_ = 0;
  std::shared_ptr<Slot> first_error_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace krw::print
