#pragma once

// What the PostgreSQL print and import connections share: opening a session under the password
// rule, with the failures as one-line messages.

#include <libpq-fe.h>

#include <string>

namespace krw::data {

// A connected session (the caller owns it and closes it with CloseSession), with UTF8 as the
// client encoding. Raises Exception when the text carries a password or the server cannot be
// reached.
PGconn* ConnectPostgresql(const std::string& conninfo);
// Closes a session ConnectPostgresql opened (PQfinish), with its count of notices shown.
void CloseSession(PGconn* connection) noexcept;

}  // namespace krw::data
