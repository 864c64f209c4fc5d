#pragma once

// What the PostgreSQL print and import connections share: the owners of libpq's handles, and
// opening a session under the password rule, with the failures as one-line messages.

#include <libpq-fe.h>

#include <memory>
#include <string>

namespace krw::data {

// Closes a connection as FinishPostgresql does.
void FinishPostgresql(PGconn* connection) noexcept;

struct ConnectionCloser {
  void operator()(PGconn* connection) const noexcept { FinishPostgresql(connection); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;

// Takes ownership of a result and clears it when it goes.
struct ResultClearer {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// A connected session with UTF8 as the client encoding. Raises Exception when the text carries a
// password or the server cannot be reached. Connections are opened and closed one at a time
// (parallel readers open theirs on their own threads): on Windows libpq starts and ends the
// socket library with each connection, and under Wine concurrent starts and ends lost count
// and closed the sockets of the other connections ("Socket operation on non-socket").
ConnectionHandle ConnectPostgresql(const std::string& conninfo);

}  // namespace krw::data
