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

namespace krw::data {

// Makes a reader's connection, reading the snapshot of the print's connection; runs on the
// reader's thread. Raises when that cannot be had (a connection refused, a snapshot not shared):
// the statement is then read on the print's own connection.
using ReaderConnect = std::function<std::unique_ptr<HostConnection>()>;

// Whether a print's statements may be read in parallel: two processors or more (with one, the
// print reads on its own connection, as it always did), and while other prints run in the
// process at the same time (--split) enough processors for all their readers; unless `allowed`
// says no.
bool ParallelReadsWanted(bool allowed) noexcept;

// The readers a print starts: one for each of its statements (the units and the three details).
inline constexpr unsigned kReadersPerPrint = 4;

// The prints in progress in the process, on every thread (the outermost PrintScopes).
int PrintsInProgress() noexcept;

// The processors a print may give threads of its own beside its thread (readers, the layout
// thread, page workers, the PDF's compressors): those the process may run on, when there are at
// least `at_least` and, while other prints run in the process at the same time (--split),
// kReadersPerPrint for each print; otherwise 0. Where the processors are already taken by other
// prints, threads beside a print would only cost.
unsigned ProcessorsBeside(unsigned at_least) noexcept;

class Reader;

// The readers of one print: started at once (each connects on its own thread while the print
// goes on), handed out one per statement. Destroying the pool reads every feed it handed out
// to its end into its dataset (DataSetLoader::DetachFeed), then stops and joins every reader;
// each reader's connection is closed on its own thread.
class ReaderPool {
 public:
  ReaderPool(std::size_t readers, ReaderConnect connect);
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

  std::vector<std::unique_ptr<Reader>> idle_;  // connecting or connected, no statement yet
  std::vector<RowFeed*> feeds_;                // handed out and still open
};

// A print connection's readers for the snapshot in force: the pool is made at most once a
// snapshot, for the first statement asked for, by the backend's `make` (null: the statements
// read on the print's connection), and dropped when the snapshot ends.
class SnapshotReaders {
 public:
  // A feed on a reader, or null when the statement reads on the print's connection.
  template <class Make>
  std::unique_ptr<RowFeed> Open(const std::string& statement, TDataSet& into, Make&& make) {
    if (!tried_) {
      tried_ = true;
      if (ParallelReadsWanted(allowed_)) pool_ = make();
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
