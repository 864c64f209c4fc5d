// Parallel reads: readers on threads of their own, and the feeds that hand their rows to the
// print's thread.

#include "data/parallel_reads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "krw/host/os.h"

namespace krw::data {

namespace {

// Rows a reader reads at a time, and the chunks it reads ahead of the print: enough to keep it
// busy while the print walks, few enough that a print's memory stays that of a few ranges.
constexpr std::size_t kChunkRows = 2048;
constexpr std::size_t kChunksAhead = 8;

}  // namespace

// Rows read by a reader, handed to the print's thread.
struct Chunk {
  std::vector<ColumnData> rows;
  std::size_t count = 0;
  bool last = false;         // the statement has no rows after these
  std::exception_ptr error;  // the read failed here (no rows)
};

// One reader: a job on a worker of its own that connects, waits for its statement, opens it, and
// then reads its rows ahead of the print into a bounded queue of chunks. The print's thread talks
// to it only through the members under `mutex_`; the connection, its statement and the staging
// dataset belong to the job alone, from its start to its end.
class Reader {
 public:
  // REQUIRES: `workers` has a worker free for the job: the job runs until the reader is
  // destroyed.
  Reader(ReaderConnect connect, print::WorkerPool& workers) : connect_(std::move(connect)) {
    job_ = workers.Post([this](unsigned) { Run(); });
  }

  ~Reader() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    try {
      job_.Wait();
    } catch (...) {
      // Run raises nothing; a job the pool dropped has nothing to end.
    }
  }

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Waits until the reader has connected or failed to; true when it has a connection.
  bool WaitConnected() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return phase_ != Phase::kConnecting; });
    return phase_ == Phase::kReady;
  }

  // Opens the statement on the reader's connection and adds its fields to `into`; raises the
  // statement's error. REQUIRES: WaitConnected() was true.
  void Open(const std::string& statement, TDataSet& into) {
    std::vector<std::pair<std::string, TFieldType>> fields;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      statement_ = statement;
      phase_ = Phase::kOpening;
      changed_.notify_all();
      changed_.wait(lock,
                    [this] { return phase_ == Phase::kOpened || phase_ == Phase::kOpenFailed; });
      if (phase_ == Phase::kOpenFailed) std::rethrow_exception(open_error_);
      fields = fields_;
    }
    DataSetLoader loader(into);
    for (auto& [name, type] : fields) loader.AddField(std::move(name), type);
  }

  // The print's side of RowFeed::Fetch: appends up to `rows` rows of the chunks arrived, waiting
  // for the next one when none is left.
  bool Fetch(DataSetLoader& into, std::size_t rows) {
    std::size_t done = 0;
    while (done < rows) {
      if (position_ == current_.count) {
        if (current_.last) return false;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] { return !chunks_.empty(); });
          current_ = std::move(chunks_.front());
          chunks_.pop_front();
        }
        changed_.notify_all();
        position_ = 0;
        if (current_.error != nullptr) {
          const std::exception_ptr error = current_.error;
          current_.error = nullptr;
          std::rethrow_exception(error);
        }
        continue;
      }
      const std::size_t take = std::min(current_.count - position_, rows - done);
      into.AppendRows(current_.rows, position_, position_ + take);
      position_ += take;
      done += take;
    }
    return !(position_ == current_.count && current_.last);
  }

  // The print's side of RowFeed::Restart: the rows read ahead are dropped and the reader runs
  // the statement again from its first row (in its snapshot); a failure arrives as the next
  // chunk.
  void Restart() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++generation_;
      chunks_.clear();
    }
    changed_.notify_all();
    current_ = Chunk();
    position_ = 0;
  }

 private:
  enum class Phase { kConnecting, kReady, kFailed, kOpening, kOpened, kOpenFailed };

  void Run() noexcept {
    std::unique_ptr<HostConnection> connection;
    try {
      connection = connect_();
    } catch (...) {
      // No reader here: the print reads this statement on its own connection.
    }
    std::string statement;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      phase_ = connection != nullptr ? Phase::kReady : Phase::kFailed;
      changed_.notify_all();
      if (connection == nullptr) return;
      changed_.wait(lock, [this] { return stop_ || phase_ == Phase::kOpening; });
      if (stop_) {
        lock.unlock();
        connection.reset();
        return;
      }
      statement = statement_;
    }
    TDataSet staging;
    std::unique_ptr<RowFeed> feed;
    try {
      feed = connection->OpenFeed(statement, staging);
      if (feed == nullptr) throw Exception("erro do banco de dados: leitura paralela indisponível");
    } catch (...) {
      feed.reset();
      connection.reset();
      const std::lock_guard<std::mutex> lock(mutex_);
      open_error_ = std::current_exception();
      phase_ = Phase::kOpenFailed;
      changed_.notify_all();
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (int c = 0; c < staging.FieldCount(); ++c) {
        const TField* field = staging.Fields(c);
        fields_.emplace_back(field->FieldName(), field->DataType());
      }
      phase_ = Phase::kOpened;
    }
    changed_.notify_all();
    Produce(*feed, staging);
    // The statement goes before its connection, which ends its snapshot as it closes.
    feed.reset();
    connection.reset();
  }

  void Produce(RowFeed& feed, TDataSet& staging) noexcept {
    unsigned generation = 0;
    bool done = false;
    for (;;) {
      bool restart = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
          return stop_ || generation_ != generation || (!done && chunks_.size() < kChunksAhead);
        });
        if (stop_) return;
        if (generation_ != generation) {
          generation = generation_;
          restart = true;
        }
      }
      Chunk chunk;
      try {
        if (restart) {
          DataSetLoader::TakeRows(staging);
          feed.Restart();
        }
        DataSetLoader into(staging);
        const bool more = feed.Fetch(into, kChunkRows);
        chunk.rows = DataSetLoader::TakeRows(staging);
        chunk.count = chunk.rows.empty() ? 0 : chunk.rows.front().size();
        chunk.last = !more;
      } catch (...) {
        try {
          DataSetLoader::TakeRows(staging);
        } catch (...) {
        }
        chunk = Chunk();
        chunk.error = std::current_exception();
        chunk.last = true;
      }
      done = chunk.last;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ != generation) continue;  // asked to start again meanwhile
        chunks_.push_back(std::move(chunk));
      }
      changed_.notify_all();
    }
  }

  ReaderConnect connect_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Under mutex_:
  Phase phase_ = Phase::kConnecting;
  bool stop_ = false;
  std::string statement_;
  std::vector<std::pair<std::string, TFieldType>> fields_;
  std::exception_ptr open_error_;
  std::deque<Chunk> chunks_;
  unsigned generation_ = 0;

  // The print's thread only: the chunk being handed out.
  Chunk current_;
  std::size_t position_ = 0;

  print::WorkerPool::Ticket job_;
};

// A statement read by a reader of its own; the print's thread takes the rows it has read ahead.
class ParallelFeed final : public RowFeed {
 public:
  ParallelFeed(ReaderPool& pool, std::unique_ptr<Reader> reader, const std::string& statement,
               TDataSet& dataset)
      : RowFeed(statement), pool_(pool), reader_(std::move(reader)), dataset_(&dataset) {}
  ~ParallelFeed() override {
    pool_.Forget(this);
    reader_.reset();
  }
  bool Fetch(DataSetLoader& into, std::size_t rows) override { return reader_->Fetch(into, rows); }
  void Restart() override { reader_->Restart(); }
  TDataSet& Dataset() const noexcept { return *dataset_; }

 private:
  ReaderPool& pool_;
  std::unique_ptr<Reader> reader_;
  TDataSet* dataset_;
};

// A worker that the system refused leaves its statement to the print's connection; with none,
// there is no reader at all (a job on a pool without workers would run on the print's thread).
ReaderPool::ReaderPool(unsigned readers, ReaderConnect connect) : workers_(readers) {
  for (unsigned i = 0; i < workers_.Threads(); ++i) {
    try {
      idle_.push_back(std::make_unique<Reader>(connect, workers_));
    } catch (...) {
      break;  // no memory for a reader: the statements left read on the print's connection
    }
  }
}

ReaderPool::~ReaderPool() {
  DetachFeeds();
  idle_.clear();
}

std::unique_ptr<RowFeed> ReaderPool::Open(const std::string& statement, TDataSet& into) {
  while (!idle_.empty()) {
    std::unique_ptr<Reader> reader = std::move(idle_.front());
    idle_.erase(idle_.begin());
    if (!reader->WaitConnected()) continue;
    reader->Open(statement, into);
    auto feed = std::make_unique<ParallelFeed>(*this, std::move(reader), statement, into);
    feeds_.push_back(feed.get());
    return feed;
  }
  return nullptr;
}

void ReaderPool::DetachFeeds() noexcept {
  while (!feeds_.empty()) {
    DataSetLoader::DetachFeed(static_cast<ParallelFeed*>(feeds_.back())->Dataset());
  }
}

void ReaderPool::Forget(RowFeed* feed) noexcept {
  feeds_.erase(std::remove(feeds_.begin(), feeds_.end(), feed), feeds_.end());
}

}  // namespace krw::data
