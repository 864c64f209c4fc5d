// The gate every request passes before any route, and the headers every answer carries.

#include <string>
#include <string_view>

#include "server_parts.h"

namespace krw::serve {

// Decides whether a request may reach a route, and prepares the names of uploaded files for
// display and for storage. The gate checks host, method and origin first, and then the access
// code. The code arrives once in the address, is exchanged for a cookie, and from then on the
// cookie is compared on each request. Answers get their protective headers at the end, after a
// route has had the chance to set its own content policy.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    text += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}

bool SameSecret(const std::string& given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Differences are gathered over the whole length with no early exit, so the time taken does
    // not tell how many leading characters matched.
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return difference == 0;
}

std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string_view piece(header.data() + at, end - at);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    // The name must be followed directly by '=': looking for "krw" in "krw2=a; krw=b" passes over
    // the first piece and returns "b".
    if (piece.size() > name.size() && piece.compare(0, name.size(), name) == 0 &&
        piece[name.size()] == '=') {
      return std::string(piece.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return "";
}

std::string ShownFileName(const std::string& given) {
  const std::size_t slash = given.find_last_of("/\\");
  std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  std::string clean;
  for (const char c : name) {
    // The cast matters: where char is signed, the bytes of accented letters are negative and would
    // be dropped as control characters.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
  }
  if (clean.size() > 120) clean = app::OneLine(clean.substr(0, 120));
  return clean.empty() ? "arquivo" : clean;
}

// Works byte by byte, so a two-byte letter gives two underscores: "março 1.txt" becomes
// "mar__o_1.txt". Different shown names can therefore give the same stored name.
std::string StoredFileName(const std::string& shown) {
  std::string name;
  for (const char c : shown) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  if (name.size() > 100) name.erase(0, name.size() - 100);  // the end keeps the extension
  return name.empty() ? "arquivo" : name;
}

namespace {

httplib::Server::HandlerResponse Deny(httplib::Response& res) {
  res.status = 403;
  res.set_content(
      "krw serve: acesso negado; abra o endereço com o código de acesso que krw serve "
      "mostrou ao iniciar\n",
      "text/plain; charset=utf-8");
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

httplib::Server::HandlerResponse Server::Gate(const httplib::Request& req, httplib::Response& res) {
  using Answer = httplib::Server::HandlerResponse;
  // An exact match also stops a foreign domain name that resolves to this machine, since the
  // browser sends that name as Host.
  if (req.get_header_value("Host") != host_) {
    res.status = 421;
    res.set_content("krw serve: endereço não reconhecido; use " + origin_ + "\n",
                    "text/plain; charset=utf-8");
    return Answer::Handled;
  }
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
    res.status = 405;
    res.set_content("krw serve: método não permitido\n", "text/plain; charset=utf-8");
    return Answer::Handled;
  }
  // A POST without an Origin header reads as empty text and is refused too.
  if (req.method == "POST" && req.get_header_value("Origin") != origin_) {
    res.status = 403;
    res.set_content("krw serve: pedido de outra origem recusado\n", "text/plain; charset=utf-8");
    return Answer::Handled;
  }
  if (req.path == "/" && req.has_param("token")) {
    if (!SameSecret(req.get_param_value("token"), token_)) return Deny(res);
    res.set_header("Set-Cookie", cookie_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    // The redirect takes the code out of the address bar; 303 makes the browser follow with a GET.
    res.set_redirect("/", 303);
    return Answer::Handled;
  }
  if (!SameSecret(CookieValue(req.get_header_value("Cookie"), cookie_), token_)) {
    return Deny(res);
  }
  return Answer::Unhandled;
}

void Server::Secure(httplib::Response& res) {
  // A preview has already set its stricter or looser policy of its own; adding the page's would
  // send two, and browsers enforce both.
  if (!res.has_header("Content-Security-Policy")) {
    res.set_header("Content-Security-Policy", kPagePolicy);
  }
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  res.set_header("Cross-Origin-Opener-Policy", "same-origin");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

}  // namespace krw::serve
