#pragma once

// What the PostgreSQL print and import connections share: the owners of libpq's handles, and
// opening a session under the password rule, with the failures as one-line messages.

#include <libpq-fe.h>

#include <memory>
#include <string>

namespace krw::data {

struct ConnectionCloser {
  void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;

// Takes ownership of a result and clears it when it goes.
struct ResultClearer {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// A connected session with UTF8 as the client encoding. Raises Exception when the text carries a
// password or the server cannot be reached.
ConnectionHandle ConnectPostgresql(const std::string& conninfo);

}  // namespace krw::data
