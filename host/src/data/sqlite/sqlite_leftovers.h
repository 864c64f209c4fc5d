#pragma once

// What a writer leaves beside a SQLite file for the next opener to finish, and what a read-only
// connection can do about it. A rollback journal left hot (a writer killed, or one whose
// rollback failed on a full disk) must be played back by a connection that may write; a WAL
// database needs its shared-memory file beside it, which a folder the user cannot write does
// not let SQLite make.

#include <string>

#include "data/sqlite/sqlite_session.h"

namespace krw::data {

// After a read-only open of `path` failed: raises the one line that says why and what to do
// when a writer's leftovers are the cause, or returns the database opened immutable when that
// is safe (a WAL database with no frames waiting in its '-wal'); returns null when neither is
// the cause (the caller raises its own error).
DatabaseHandle DiagnoseReadOnlyOpen(const std::string& path);

// Once an import's connection to `path` is closed: a rollback journal it left hot is played
// back now, by a read-write open and one read, so that the file is as it was and readable
// read-only. Never raises.
void RollBackHotJournal(const std::string& path) noexcept;

}  // namespace krw::data
