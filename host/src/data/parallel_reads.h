#pragma once

// Parallel reads: a print's statements each read on a connection and a thread of their own, all
// in the snapshot of the print's connection, while the print walks the rows already arrived.
// The backends make the readers' connections; what is common to them lives here.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/dataset_loader.h"
#include "print/threads.h"

namespace krw::data {

// Makes a reader's connection, reading the snapshot of the print's connection; runs on the
// reader's thread. Raises when that cannot be had (a connection refused, a snapshot not shared):
// the statement is then read on the print's own connection.
using ReaderConnect = std::function<std::unique_ptr<HostConnection>()>;

// The readers a print starts: one for each of its statements (the units and the three details).
inline constexpr unsigned kReadersPerPrint = 4;

// The processors a print needs to read in parallel: two, the walk on one while its readers read
// ahead on the other (the readers mostly wait for the walk to take their chunks, so four of them
// share the second processor; with one processor they would only take turns with the walk).
inline constexpr unsigned kReadProcessors = 2;

class Reader;

// The readers of one print: jobs of a worker pool of their own, started at once (each connects
// on its worker while the print goes on), handed out one per statement. As many readers as the
// pool could start workers, at most `readers`. Destroying the pool reads every feed it handed
// out to its end into its dataset (DataSetLoader::DetachFeed), then stops every reader and joins
// the workers; each reader's connection is closed on its own worker.
class ReaderPool {
 public:
  ReaderPool(unsigned readers, ReaderConnect connect);
  ~ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Opens `statement` on a reader of its own: adds its fields to the empty `into` and returns
  // the feed of its rows, which the reader goes on reading ahead. Null when no reader is left
  // or none could connect. Raises the statement's error (EDatabaseError) as the backend's
  // OpenFeed does.
  std::unique_ptr<RowFeed> Open(const std::string& statement, TDataSet& into);

  // Reads the feeds still open to their end into their datasets and ends them.
  void DetachFeeds() noexcept;

 private:
  friend class ParallelFeed;
  void Forget(RowFeed* feed) noexcept;

  print::WorkerPool workers_;                  // goes last: every reader has ended by then
  std::vector<std::unique_ptr<Reader>> idle_;  // connecting or connected, no statement yet
  std::vector<RowFeed*> feeds_;                // handed out and still open
};

// A print connection's readers for the snapshot in force: the pool is made at most once a
// snapshot, for the first statement asked for, by the backend's `make` (null: the statements
// read on the print's connection), and dropped when the snapshot ends. Only where the print has
// processors beside it (print::ProcessorsBeside), and parallel reads are allowed.
class SnapshotReaders {
 public:
  // A feed on a reader, or null when the statement reads on the print's connection.
  template <class Make>
  std::unique_ptr<RowFeed> Open(const std::string& statement, TDataSet& into, Make&& make) {
    if (!tried_) {
      tried_ = true;
      if (allowed_ && print::ProcessorsBeside(kReadProcessors) > 0) pool_ = make();
    }
    std::unique_ptr<RowFeed> feed = pool_ != nullptr ? pool_->Open(statement, into) : nullptr;
    if (feed != nullptr) ++opened_;
    return feed;
  }
  void End() noexcept {
    pool_.reset();
    tried_ = false;
  }
  void Allow(bool allowed) noexcept { allowed_ = allowed; }
  int Opened() const noexcept { return opened_; }

 private:
  std::unique_ptr<ReaderPool> pool_;
  bool tried_ = false;
  bool allowed_ = true;
  int opened_ = 0;
};

}  // namespace krw::data
