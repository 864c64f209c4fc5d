#pragma once

// The compression of a PDF's page contents on threads beside the renderer.

#include <deque>
#include <memory>
#include <string>

#include "output/pdf/pdf_file.h"
#include "print/threads.h"

namespace krw::render::pdf {

// Page contents compressed on the print's workers while the renderer lays out the next pages
// (compression is about half of a PDF print's time on one thread). The pages wait in order and
// are written, oldest first, as soon as each is compressed: the file's bytes are those the
// renderer writes alone.
class PageCompression {
 public:
  // A page waiting to be written: its objects' numbers, its contents, compressed once done, and
  // the page object that follows them.
  struct Job {
    int contents = 0, page = 0;
    std::string data, compressed, object;
    print::WorkerPool::Ticket ticket;
  };

  // Starts up to `workers` threads; Running() says whether any started.
  explicit PageCompression(unsigned workers) : pool_(std::make_unique<print::WorkerPool>(workers)) {
    deflaters_ = std::make_unique<Deflater[]>(pool_->Threads());
    limit_ = 2 * pool_->Threads() + 1;
  }

  bool Running() const { return pool_->Threads() > 0; }

  // Queues a page; while too many wait, writes the oldest through `write(job)`.
  template <typename Write>
  void Add(Job job, Write write) {
    jobs_.push_back(std::make_unique<Job>(std::move(job)));
    Job* queued = jobs_.back().get();
    queued->ticket = pool_->Post([this, queued](unsigned worker) {
      deflaters_[worker].Compress(queued->data, queued->compressed);
    });
    if (jobs_.size() >= limit_) WriteOldest(write);
  }

  // Writes every page still waiting.
  template <typename Write>
  void Drain(Write write) {
    while (!jobs_.empty()) WriteOldest(write);
  }

 private:
  template <typename Write>
  void WriteOldest(Write write) {
    Job& job = *jobs_.front();
    job.ticket.Wait();  // raises the compression's error
    write(job);
    jobs_.pop_front();
  }

  // Not yet written, oldest first; only the renderer's thread adds and removes.
  std::deque<std::unique_ptr<Job>> jobs_;
  std::unique_ptr<Deflater[]> deflaters_;  // one per worker
  std::size_t limit_ = 1;                  // pages waiting at most
  // Last, so that it goes first: its threads stop before the jobs and deflaters they use.
  std::unique_ptr<print::WorkerPool> pool_;
};

// The threads that compress a print's pages: -1, where the processors allow (two or more, and
// not while the other prints in progress already take them), one less than the processors and
// at most three; 0, none.
unsigned Compressors(int wanted);

}  // namespace krw::render::pdf
