#pragma once

// `krw serve`: the office's local web screen. An HTTP server on loopback that shows the returns
// book (the imports, their warnings, the months held, removal), the statement's parameter form
// with the same intake as the command line, a preview and the downloads of every format, and the
// unit register. The pages ship inside the program.
//
// Security, as for any local server that can write a database:
// - it listens on 127.0.0.1 unless `address` names another address;
// - every request needs the access token printed with the address: taken once from the address
//   ("/?token=..."), then kept in an HttpOnly SameSite=Strict cookie while a redirect clears it
//   from the address bar;
// - a request whose Host is not the server's own address:port is refused (a page of another site
//   must not reach the server through a name that resolves to 127.0.0.1);
// - every request that changes something is a POST whose Origin is the server's own;
// - the pages carry a Content-Security-Policy that allows no inline script and no other site,
//   build their DOM from texts (never markup from data), and the preview runs sandboxed;
// - uploads have a size limit, are saved under names the server makes in a private temporary
//   folder, and removed after the import; no path from the browser reaches the file system;
// - the database URL's password is never shown; imports and removals run one at a time.

#include <cstddef>
#include <memory>
#include <string>

#include "book_source.h"

namespace krw::serve {

struct ServeOptions {
  std::string db;
  std::string address = "127.0.0.1";
  int port = 8765;  // 0: a free port chosen by the system
  bool open = false;
  std::string definition;  // empty: the default
  std::string library;     // empty: the default
  std::size_t upload_limit = std::size_t{256} << 20;
};

// Serves until interrupted (Ctrl-C, SIGTERM); prints the address with its token on stdout first,
// and a warning line on stderr when the address is not loopback. Raises Exception with one line
// when the port cannot be taken or the definition and library cannot be loaded.
void Serve(const ServeOptions& options, std::unique_ptr<BookSource> book);

}  // namespace krw::serve
