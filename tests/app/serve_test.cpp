// krw serve's security rules, through a real HTTP client against a real `krw serve` process on a
// free port: the token and its cookie, the Host and Origin checks, loopback only, the upload's
// names, a taken port, a clean stop.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krw/host/os.h"
#include "support/fixture_db.h"

// Runs a `krw serve` process for each test and judges it by its HTTP answers, its output files and
// what it leaves on disk. The fixture spawns the program, reads the port and token from the
// address it prints, and builds the cookie and Origin of later requests from them. The address,
// database and extra options take effect at the next Start(), so a test that changes them calls
// Stop() first, sets them and starts again. Imports run as jobs: the POST returns an id, and Await
// polls it until the state is no longer "running". Tests that must control the bytes sent, or send
// a body piece by piece, use bare sockets instead of the HTTP client.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Binary mode keeps the bytes as they are, so a fixture can be uploaded unchanged and messages
// compared exactly. A file that cannot be opened gives an empty string, the same as an empty file,
// so a caller that needs content has to check for that.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One `krw serve` on a free port, with its own temporary folder (TMPDIR), stopped by SIGTERM.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests that run at the same time out of each
    // other's folder. The remove_all below clears what an earlier run with the same id may have
    // left.
    root_ = fs::temp_directory_path() /
            ("krw-serve-test-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The server gets this subfolder as its TMPDIR, apart from serve.out and serve.err in root_,
    // so a test can list it and see just what the server itself put there.
    fs::create_directories(root_ / "tmp");
    // Only the path is set here. Several tests rely on the file not existing yet, to show that a
    // refused, failed or cancelled import created no database.
    db_ = (root_ / "book.db").string();
    Start();
  }

  void TearDown() override {
    // The process has to be gone before its folder is removed, or it could still be writing there.
    // For a test that has already stopped the server this call does nothing.
    Stop();
    fs::remove_all(root_);
  }

  // Spawns the server with the current options and returns once its whole address has been read.
  // The token and port are cleared first because the wait below ends on a non-empty token: after a
  // restart, the old one would end it at once. A fatal failure here during SetUp keeps GoogleTest
  // from running the test's body.
  void Start() {
    token_.clear();
    port_ = 0;
    const std::string out = (root_ / "serve.out").string();
    const std::string err = (root_ / "serve.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC matters on a restart: without it the wait loop could read the previous server's
    // address from the old output and take its port and token.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Port 0 lets the system pick a free port, so tests can run side by side; the real number is
    // known only from the server's output.
    std::vector<std::string> args = {
        KRW_PROGRAM, "serve", "--db", url_.empty() ? "sqlite:" + db_ : url_, "--port", "0"};
    if (!address_.empty()) args.insert(args.end(), {"--address", address_});
    args.insert(args.end(), extra_.begin(), extra_.end());
    // argv points into the strings of args, so args must not change from here until the spawn. The
    // same holds for envp and environment, and both lists must end in a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"TMPDIR=" + (root_ / "tmp").string()};
    for (char** each = environ; *each != nullptr; ++each) {
      // The inherited TMPDIR is left out so that the one set above is the only one; with two
      // entries, which of them counts would be uncertain. rfind at position 0 tests for a prefix,
      // so a variable whose name merely ends in TMPDIR is kept.
      if (std::string(*each).rfind("TMPDIR=", 0) != 0) environment.emplace_back(*each);
    }
    std::vector<char*> envp;
    for (std::string& each : environment) envp.push_back(each.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, KRW_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && token_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string text = ReadFile(out);
      const std::string prefix = "http://" + (address_.empty() ? "127.0.0.1" : address_) + ":";
      const std::size_t at = text.find(prefix);
      const std::size_t token = text.find("/?token=");
      if (at == std::string::npos || token == std::string::npos) continue;
      port_ = std::stoi(text.substr(at + prefix.size(), token - at - prefix.size()));
      // The file may be read while the server is still writing it. Waiting for the newline makes
      // sure the token is whole and not just its first characters.
      const std::size_t end = text.find('\n', token);
      if (end == std::string::npos) continue;
      token_ = text.substr(token + 8, end - token - 8);
    }
    ASSERT_FALSE(token_.empty()) << ReadFile(err);
  }

  // Stops the server as Ctrl-C does; returns its exit status.
  int Stop() {
    // pid_ is 0 when no server runs, and kill with 0 would signal the test program's own process
    // group, so this check has to come first. It also makes a second Stop harmless, as when a test
    // stops the server and TearDown follows.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    // Death by a signal is reported as 128 plus its number, so a server that SIGTERM (15) simply
    // killed gives 143 and cannot be mistaken for one that exited with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    return client;
  }
  std::string Own() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The port is part of the cookie's name because browsers do not keep cookies apart by port: two
  // servers on one host would otherwise overwrite each other's. Port 40123 with token "ab12" gives
  // "krw_40123=ab12".
  std::string Cookie() const { return "krw_" + std::to_string(port_) + "=" + token_; }
  // What a changing request needs: the cookie and the server's own Origin. Tests of one of the two
  // checks build their headers by hand, so that the other one is satisfied.
  httplib::Headers Authorized() const { return {{"Cookie", Cookie()}, {"Origin", Own()}}; }

  // Follows an import or print until it ends.
  Json Await(httplib::Client& client, const std::string& job) {
    // Polls up to 600 times with 50 ms between, so about 30 seconds plus the time of the requests.
    // A failed request or a job still running at the end gives a null value, which holds no state
    // that a caller could take for success.
    for (int i = 0; i < 600; ++i) {
      const httplib::Result res = client.Get("/api/jobs/" + job, Authorized());
      if (!res) break;
      Json status = Json::parse(res->body);
      if (status["state"] != "running") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Json();
  }

  fs::path root_;
  std::string db_;
  std::string address_;             // --address, when not empty
  std::string url_;                 // --db, when not the SQLite file db_
  std::vector<std::string> extra_;  // more options
  // 0 means that no server is running; Stop depends on it.
  pid_t pid_ = 0;
  int port_ = 0;
  std::string token_;
};

TEST_F(ServeTest, EveryPathNeedsTheTokenOrItsCookie) {
  httplib::Client client = Client();
  struct Case {
    std::string path;
    httplib::Headers headers;
  };
  // Has the length of the real token, so a refusal cannot come from the length alone.
  const std::string wrong(token_.size(), '0');
  // Each case lacks a valid cookie and a valid first-page token. The job 0123 does not exist, yet
  // 403 is expected rather than a "not found": the token is checked before the job is looked up.
  const Case cases[] = {
      {"/", {}},
      {"/app.js", {}},
      {"/api/book", {}},
      {"/api/parameters", {}},
      {"/api/units?company=1", {}},
      {"/api/jobs/0123/result", {}},
      {"/?token=" + wrong, {}},
      {"/?token=", {}},
      {"/api/book", {{"Cookie", "krw_" + std::to_string(port_) + "=" + wrong}}},
      {"/api/book", {{"Cookie", "krw_1=" + token_}}},  // another server's cookie name
      {"/api/book?token=" + token_, {}},               // the token opens only the first page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const httplib::Result res = client.Get(c.path, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // Checked on refusals too, since the address asked for may itself carry a token that a browser
    // would otherwise pass on as the referrer.
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  }
}

TEST_F(ServeTest, TheTokenBecomesAStrictHttpOnlyCookieAndLeavesTheAddress) {
  httplib::Client client = Client();
  // The client does not follow redirects unless told to, so the 303 itself is seen here, along
  // with the cookie it sets.
  const httplib::Result res = client.Get("/?token=" + token_);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  // The whole header is compared, so a missing, added or reordered attribute fails. HttpOnly keeps
  // page scripts from reading the token, and SameSite=Strict keeps browsers from sending it with
  // requests that other sites start.
  EXPECT_EQ(res->get_header_value("Set-Cookie"), Cookie() + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");

  const httplib::Result page = client.Get("/", {{"Cookie", Cookie()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
  const std::string policy = page->get_header_value("Content-Security-Policy");
  // The semicolon is part of the search: it shows that 'self' is the last source listed for
  // scripts, with nothing allowed after it.
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  // No inline script in the page itself: the policy would block it, and none is needed.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
}

TEST_F(ServeTest, AHostOtherThanTheServersOwnIsRefused) {
  httplib::Client client = Client();
  const std::string port = std::to_string(port_);
  // Each value differs from the server's own in one respect: the name, the port, a missing port,
  // another loopback address or something after the port. The neighbouring port is port_ - 1,
  // except for port 1, where it would be 0 and 2 is used.
  const std::string hosts[] = {"evil.example:" + port,
                               "localhost:" + port,
                               "127.0.0.1:" + std::to_string(port_ == 1 ? 2 : port_ - 1),
                               "127.0.0.1",
                               "127.0.0.2:" + port,
                               "127.0.0.1:" + port + ".evil"};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    // The cookie is valid, so the 421 can only come from the Host header.
    const httplib::Result get = client.Get("/api/book", {{"Host", host}, {"Cookie", Cookie()}});
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 421);
    const httplib::Result token = client.Get("/?token=" + token_, {{"Host", host}});
    ASSERT_TRUE(token);
    EXPECT_EQ(token->status, 421);
    EXPECT_FALSE(token->has_header("Set-Cookie"));
  }
  const httplib::Result own = client.Get("/api/book", {{"Cookie", Cookie()}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
}

TEST_F(ServeTest, AChangeNeedsAPostFromTheServersOwnOrigin) {
  httplib::Client client = Client();
  const std::string body = R"({"empresa":1,"mes":"01/2024"})";
  // An empty entry stands for a request with no Origin header at all, while "null" is the text
  // browsers send for an opaque origin. The others differ from the server's own in host, scheme,
  // ending or missing port.
  const std::string origins[] = {"",
                                 "null",
                                 "http://evil.example",
                                 "http://localhost:" + std::to_string(port_),
                                 "https://127.0.0.1:" + std::to_string(port_),
                                 Own() + ".evil.example",
                                 "http://127.0.0.1"};
  for (const char* path :
       {"/api/remove", "/api/print", "/api/check", "/api/import", "/api/jobs/0123/cancel"}) {
    for (const std::string& origin : origins) {
      SCOPED_TRACE(std::string(path) + " from '" + origin + "'");
      // Authorized() is not used here because it would add the right Origin. The cookie is valid,
      // so each 403 is due to the Origin alone, also for a job that does not exist.
      httplib::Headers headers = {{"Cookie", Cookie()}};
      if (!origin.empty()) headers.emplace("Origin", origin);
      const httplib::Result res = client.Post(path, headers, body, "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403);
    }
  }
  // The counterpart: the same kind of POST with the server's own Origin goes through, so the
  // refusals above are not just a path that always fails.
  const httplib::Result own =
      client.Post("/api/check", Authorized(), R"({"params":{}})", "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  // Other methods change nothing either.
  const httplib::Result put = client.Put("/api/check", Authorized(), "{}", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  const httplib::Result removal = client.Delete("/api/jobs/0123", Authorized());
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->status, 405);
}

// The machine's IPv4 addresses but loopback.
std::vector<std::string> OtherAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* each = list; each != nullptr; each = each->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET) continue;
    const sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(each->ifa_addr);
    if ((ntohl(address.sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    addresses.push_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

TEST_F(ServeTest, AnotherAddressIsOnlyWhatIsAskedForAndSaysSo) {
  const std::vector<std::string> others = OtherAddresses();
  if (others.empty()) GTEST_SKIP() << "this machine has no address but loopback";
  // Start overwrites pid_, so the server from SetUp has to be stopped first or nothing could stop
  // it any more.
  Stop();
  address_ = others[0];
  Start();
  // rfind at position 0 giving 0 means that the error output begins with the warning, so nothing
  // may be printed before it.
  EXPECT_EQ(
      ReadFile(root_ / "serve.err")
          .rfind("krw serve: aviso: escutando em " + address_ + ", não só neste computador", 0),
      0u)
      << ReadFile(root_ / "serve.err");
  httplib::Client there(address_, port_);
  const httplib::Result res = there.Get("/api/book", {{"Cookie", Cookie()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Its Host is that address: the loopback name is another one.
  const httplib::Result loopback = there.Get(
      "/api/book", {{"Cookie", Cookie()}, {"Host", "127.0.0.1:" + std::to_string(port_)}});
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->status, 421);
}

TEST_F(ServeTest, BadOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The values lie just outside what is accepted: 65536 is one above the highest port, 0 MB is one
  // below the lowest limit, and 1.5 is not a whole number. Port 0 is valid, and Start uses it.
  const Case cases[] = {
      {{"--port", "abc"}, "krw serve: --port espera um número de 0 a 65535, não 'abc'"},
      {{"--port", "65536"}, "krw serve: --port espera um número de 0 a 65535, não '65536'"},
      {{"--address", "0.0.0.0"},
       "krw serve: --address espera um endereço deste computador (como 192.168.0.10), não "
       "'0.0.0.0'"},
      {{"--upload-limit", "0"},
       "krw serve: --upload-limit espera um número de MB de 1 a 999999, não '0'"},
      {{"--upload-limit", "1.5"},
       "krw serve: --upload-limit espera um número de MB de 1 a 999999, não '1.5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {KRW_PROGRAM, "serve", "--db", "sqlite:" + db_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string err = (root_ / "usage.err").string();
    // Each run is a process of its own next to the fixture's server. Exit status 2 marks a usage
    // error, as against the 1 of a server that cannot listen on its port.
    EXPECT_EQ(krw::os::RunProcess(args, "", (root_ / "usage.out").string(), err), 2);
    EXPECT_EQ(ReadFile(err), std::string(c.message) + " (use 'krw serve --help')\n");
  }
}

TEST_F(ServeTest, TheFormsIntakeIsTheCommandLinesAndNamesTheFieldOfEachRefusal) {
  struct Case {
    const char* params;  // JSON
    const char* field;   // null: no field (the name is not declared), "": accepted
    const char* message;
  };
  // Where the message is null, the loop still checks the field and how the message begins. An end
  // date before the start is laid to pDataFinal, and "pcodigoempresa" shows that names are
  // case-sensitive: it counts as undeclared and brings a suggestion.
  const Case cases[] = {
      {R"({})", "pDataInicial", "parâmetro pDataInicial (Data inicial): obrigatório"},
      {R"({"pDataInicial":"2024-01-31","pDataFinal":"31/12/2024"})", "pDataInicial",
       "parâmetro pDataInicial (Data inicial): '2024-01-31' não é uma data válida (dd/mm/aaaa)"},
      {R"({"pDataInicial":"01/04/2024","pDataFinal":"28/02/2024"})", "pDataFinal", nullptr},
      {R"({"pDataInicial":"01/01/2024","pDataFinal":"31/12/2024","pListarInfo":"0;3"})",
       "pListarInfo", nullptr},
      {R"({"pDataInicial":"01/01/2024","pDataFinal":"31/12/2024","pCodigoEmpresa":"1-"})",
       "pCodigoEmpresa", nullptr},
      {R"({"pDataInicial":"01/01/2024","pDataFinal":"31/12/2024","pNumCadImob":"1x"})",
       "pNumCadImob", nullptr},
      {R"({"pDataInicial":"01/01/2024","pDataFinal":"31/12/2024","pcodigoempresa":"1"})", nullptr,
       nullptr},
      {R"({"pDataInicial":"01/01/2024","pDataFinal":"31/12/2024","pCodigoEmpresa":"1;2"})", "",
       nullptr},
  };
  httplib::Client client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const httplib::Result res =
        client.Post("/api/check", Authorized(), std::string(R"({"params":)") + c.params + "}",
                    "application/json");
    ASSERT_TRUE(res);
    // A refused parameter is still a successful check: the status is 200 and the verdict is in
    // "ok".
    ASSERT_EQ(res->status, 200);
    const Json answer = Json::parse(res->body);
    // The null test comes first because null and "" mean different things here: "" marks a case
    // that must be accepted, and reading through a null pointer would crash.
    if (c.field != nullptr && *c.field == '\0') {
      EXPECT_EQ(answer["ok"], true) << answer.dump();
      continue;
    }
    EXPECT_EQ(answer["ok"], false);
    if (c.field == nullptr) {
      EXPECT_TRUE(answer["field"].is_null()) << answer.dump();
      EXPECT_NE(answer["message"].get<std::string>().find("você quis dizer pCodigoEmpresa"),
                std::string::npos);
    } else {
      EXPECT_EQ(answer["field"], c.field) << answer.dump();
      EXPECT_EQ(answer["message"].get<std::string>().rfind(std::string("parâmetro ") + c.field, 0),
                0u);
    }
    if (c.message != nullptr) {
      EXPECT_EQ(answer["message"], c.message);
    }
  }
}

TEST_F(ServeTest, ListensOnLoopbackOnly) {
  // Every address of this machine but loopback: nothing answers there.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  int tried = 0;
  for (const ifaddrs* each = list; each != nullptr; each = each->ifa_next) {
    if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET) continue;
    // A copy, since the port is set in it before connecting and the system's list should stay as
    // it was.
    sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(each->ifa_addr);
    if ((ntohl(address.sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    SCOPED_TRACE(text);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Whether the connection is refused or fails in another way does not matter, as long as it is
    // not made.
    EXPECT_NE(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ++tried;
  }
  freeifaddrs(list);
  // And the server's own address does answer.
  httplib::Client client = Client();
  const httplib::Result res = client.Get("/");
  ASSERT_TRUE(res);
  // A 403 is enough here: no cookie is sent, and the point is that the server answers at all.
  EXPECT_EQ(res->status, 403);
  // Skipped only at the end, so that the check of the server's own address runs even on a machine
  // with no other one.
  if (tried == 0) GTEST_SKIP() << "this machine has no address but loopback";
}

TEST_F(ServeTest, AnUploadLargerThanTheLimitIsRefusedBeforeItIsRead) {
  // Only the headers are sent: the length alone must be refused, before any body is taken in.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The declared 300,000,000 bytes exceed the default limit of 256 MB, which is 268,435,456 even
  // when counted in units of 1024. Cookie, Host and Origin are right, so the length is the only
  // ground for refusal. No body follows, so a server that wanted it first would leave the recv
  // below waiting.
  const std::string request =
      "POST /api/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
      "\r\nCookie: " + Cookie() + "\r\nOrigin: " + Own() +
      "\r\nContent-Type: multipart/form-data; boundary=x"
      "\r\nContent-Length: 300000000\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Zero-filled, and recv is given one byte less than its size, so the text always ends in a zero
  // and can be made a string.
  char answer[256] = {};
  const ssize_t got = recv(fd, answer, sizeof answer - 1, 0);
  close(fd);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 413", 0), 0u) << answer;
}

// A POST of /api/import on a socket of its own: the headers, then `body` in pieces as `send`
// gives them; returns the answer (status line, headers and body) once the server closes or the
// answer is whole.
std::string RawImport(int port, const std::string& cookie, const std::string& headers,
                      const std::function<bool(std::string&)>& next_piece) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  const std::string own = "127.0.0.1:" + std::to_string(port);
  std::string data = "POST /api/import HTTP/1.1\r\nHost: " + own + "\r\nCookie: " + cookie +
                     "\r\nOrigin: http://" + own +
                     "\r\nContent-Type: multipart/form-data; boundary=xyz\r\n" + headers + "\r\n";
  // The first pass sends the headers; after that next_piece fills the emptied `data` and returns
  // true to have it sent, or false to end the request. The caller adds any framing itself, be it
  // multipart boundaries or chunk sizes.
  do {
    for (std::size_t sent = 0; sent < data.size();) {
      // send may take only part of the data, hence the offset. The server may close the connection
      // while the body is still being sent, as it may on a 413; MSG_NOSIGNAL turns that into an
      // error return instead of a SIGPIPE that would end the test program.
      const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    data.clear();
  } while (next_piece(data));
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(got));
    const std::size_t head = answer.find("\r\n\r\n");
    const std::size_t length = answer.find("Content-Length: ");
    // Stops once the announced body is in, since a kept-alive connection would not be closed soon.
    // With the blank line at 100 and a length of 20 the answer is whole at 124 bytes: 4 for the
    // blank line's characters, then the body. The 16 is the length of "Content-Length: ". Without
    // that header it reads until the server closes.
    if (head != std::string::npos && length != std::string::npos &&
        answer.size() >= head + 4 + std::stoul(answer.substr(length + 16))) {
      break;
    }
  }
  close(fd);
  return answer;
}

#if defined(__SANITIZE_ADDRESS__)  // GCC
// Tells how this test program is built, and the memory test takes it to hold for the server too.
// GCC defines a macro, Clang answers through __has_feature, and elsewhere it counts as off.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)  // Clang
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The server's peak resident memory, in MB.
long PeakMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

TEST_F(ServeTest, AnUploadIsWrittenAsItArrivesNeverHeldWholeInMemory) {
  // 200 MB under the default limit of 256 MB: a file whose first line is no return's, so that
  // the import refuses it at once and only the upload's own memory counts.
  const std::string start =
      "--xyz\r\nContent-Disposition: form-data; name=\"files\"; filename=\"big.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n";
  const std::string end = "\r\n--xyz--\r\n";
  const std::size_t pieces = 200;
  const std::string piece(std::size_t{1} << 20, 'x');
  std::size_t sent = 0;
  // The Content-Length must match the bytes sent exactly, or the server would wait for more or cut
  // the body short. `sent` counts calls: 0 gives the part's headers with the first piece, 1 to 199
  // one piece each, 200 the closing boundary, and 201 ends the request. That makes 200 pieces of 1
  // MB.
  const std::string answer = RawImport(
      port_, Cookie(),
      "Content-Length: " + std::to_string(start.size() + pieces * piece.size() + end.size()) +
          "\r\n",
      [&](std::string& data) {
        if (sent > pieces) return false;
        data = sent == 0 ? start + piece : sent == pieces ? end : piece;
        ++sent;
        return true;
      });
  ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 300);
  httplib::Client client = Client();
  const Json status = Await(client, Json::parse(answer.substr(answer.find("\r\n\r\n") + 4))["job"]);
  EXPECT_EQ(status["state"], "failed") << status.dump();
  if (kAddressSanitizer) {
    // It keeps what is freed in quarantine (up to 256 MB): the peak says nothing there.
    GTEST_SKIP() << "the server's peak memory is not measured under AddressSanitizer";
  }
  // Read while the server still runs, as its /proc entry goes away once it is stopped. The check
  // for more than 0 also catches the -1 of a failed reading, which would otherwise pass as a small
  // peak.
  const long peak = PeakMegabytes(pid_);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 100) << "the server held " << peak << " MB for an upload of 200 MB";
}

TEST_F(ServeTest, AnUploadWithoutALengthIsCutAtTheLimitAsItArrives) {
  Stop();
  extra_ = {"--upload-limit", "1"};
  Start();
  // A chunked body of 1.5 MB of a file: the declared length cannot refuse it; the count of what
  // arrives does, nothing of it is kept, and the server goes on answering.
  const std::string start =
      "--xyz\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n\r\n";
  // One HTTP chunk: its size in hexadecimal, the bytes, and a line end after each. 65536 bytes are
  // announced as "10000".
  const auto chunk = [](const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
  };
  int sent = 0;
  // Call 0 sends the part's headers, calls 1 to 23 send 65536 bytes each, 1,507,328 in all and so
  // past the 1 MB limit, call 24 sends the empty chunk that ends the body, and call 25 stops.
  const std::string answer =
      RawImport(port_, Cookie(), "Transfer-Encoding: chunked\r\n", [&](std::string& data) {
        if (sent == 25) return false;
        data = sent == 0 ? chunk(start) : sent < 24 ? chunk(std::string(65536, 'x')) : "0\r\n\r\n";
        ++sent;
        return true;
      });
  ASSERT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 300);
  EXPECT_NE(answer.find("envio grande demais: o limite é de 1 MB; importe os arquivos em partes"),
            std::string::npos)
      << answer;
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "tmp")) {
    left.push_back(entry.path().string());
  }
  EXPECT_EQ(left.size(), 1u) << left.back();  // the private folder alone
  httplib::Client client = Client();
  const httplib::Result book = client.Get("/api/book", Authorized());
  ASSERT_TRUE(book);
  EXPECT_TRUE(Json::parse(book->body)["empresas"].empty());
  // Neither the cut upload nor reading the book just before has created the database.
  EXPECT_FALSE(fs::exists(db_));
}

TEST_F(ServeTest, AnUploadsNameWithAPathNeverReachesTheFileSystem) {
  const std::string content =
      ReadFile(fs::path(KRW_SOURCE_DIR) / "db/efd/52888242000167_2024-01.txt");
  // ReadFile gives an empty string for a missing file; stopping here keeps that from looking like
  // a failed import later.
  ASSERT_FALSE(content.empty());
  httplib::Client client = Client();
  // Relative to the server's private folder (TMPDIR/krw-serve-...), "../../x" is the test's own
  // folder; an absolute name points there too.
  const std::string escaped = (root_ / "escaped.txt").string();
  const httplib::MultipartFormDataItems items = {
      {"files", content, "../../escaped.txt", "text/plain"},
      {"files", content, escaped, "text/plain"},
      {"files", content, "..\\..\\escaped.txt", "text/plain"},
  };
  const httplib::Result res = client.Post("/api/import", Authorized(), items);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const Json status = Await(client, Json::parse(res->body)["job"]);
  ASSERT_EQ(status["state"], "done") << status.dump();
  // The three names must all come down to "escaped.txt", with directories removed whether written
  // with slashes or backslashes, and the equal results must not replace one another: each file has
  // its own line.
  ASSERT_EQ(status["lines"].size(), 3u);
  for (const Json& line : status["lines"]) {
    SCOPED_TRACE(line.get<std::string>());
    EXPECT_EQ(
        line.get<std::string>().rfind("escaped.txt: empresa 1 (CNPJ 52888242000167), 01/2024", 0),
        0u);
  }
  EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
  // Where the file would land if just one of the two ".." were followed.
  EXPECT_FALSE(fs::exists(root_ / "tmp" / "escaped.txt"));
  // The files saved for the import are gone; only the private folder itself remains.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "tmp")) {
    left.push_back(entry.path().string());
  }
  ASSERT_EQ(left.size(), 1u) << left.back();
  EXPECT_EQ(fs::path(left[0]).filename().string().rfind("krw-serve-", 0), 0u);
  // The folder holds the uploaded returns, so its mode must be exactly 0700: everything for its
  // owner, nothing for group or others.
  EXPECT_EQ(fs::status(left[0]).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ServeTest, ACancelledImportShowsItsProgressAndChangesNothing) {
  // A year of one company's returns, about 60 MB: long enough to be cancelled part-way.
  const fs::path returns = root_ / "returns";
  ASSERT_EQ(krw::os::RunProcess({std::string(KRW_BUILD_DIR) + "/krw_efd_gen", "--dir",
                                 returns.string(), "--units", "6000"},
                                "", (root_ / "gen.out").string(), (root_ / "gen.err").string()),
            0)
      << ReadFile(root_ / "gen.err");
  httplib::MultipartFormDataItems items;
  for (const auto& entry : fs::directory_iterator(returns)) {
    items.push_back({"files", ReadFile(entry.path()), entry.path().filename().string(), ""});
  }
  httplib::Client client = Client();
  const httplib::Result res = client.Post("/api/import", Authorized(), items);
  ASSERT_TRUE(res);
  const std::string job = Json::parse(res->body)["job"];
  std::string progress;
  // Waits up to 400 rounds of 20 ms for the first progress text. The state must be "running" each
  // time: an import that ended already would leave nothing to cancel, and the test would prove
  // nothing.
  for (int i = 0; i < 400 && progress.empty(); ++i) {
    const Json status = Json::parse(client.Get("/api/jobs/" + job, Authorized())->body);
    ASSERT_EQ(status["state"], "running") << status.dump();
    progress = status["progress"];
    if (progress.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(progress.rfind("arquivo 1 de 12, ", 0), 0u) << progress;
  // While it runs, a second import waits its turn.
  const httplib::Result second = client.Post(
      "/api/import", Authorized(), httplib::MultipartFormDataItems{{"files", "x", "x.txt", ""}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  const httplib::Result cancel =
      client.Post("/api/jobs/" + job + "/cancel", Authorized(), "{}", "application/json");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 200);
  // The 200 above only says that the request to cancel was taken; how the job really ended is
  // known after waiting for it.
  const Json status = Await(client, job);
  EXPECT_EQ(status["state"], "cancelled") << status.dump();
  EXPECT_EQ(status["message"], "importação cancelada; nada mudou");
  EXPECT_FALSE(fs::exists(db_));  // the database the import would have made is not there
  const Json book = Json::parse(client.Get("/api/book", Authorized())->body);
  EXPECT_TRUE(book["empresas"].empty());
}

TEST_F(ServeTest, ImportFailuresNameTheFileAsTheBrowserGaveIt) {
  httplib::Client client = Client();
  const httplib::Result res = client.Post(
      "/api/import", Authorized(),
      httplib::MultipartFormDataItems{{"files", "|0000|x|\n", "jan.txt", "text/plain"}});
  ASSERT_TRUE(res);
  const Json status = Await(client, Json::parse(res->body)["job"]);
  ASSERT_EQ(status["state"], "failed") << status.dump();
  const std::string message = status["message"];
  EXPECT_EQ(message.rfind("jan.txt", 0), 0u) << message;
  // The server reads the upload from a file in its private folder, and that path must not show in
  // what the user sees.
  EXPECT_EQ(message.find((root_ / "tmp").string()), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(db_));  // nothing kept of a failed first import
}

TEST_F(ServeTest, AnImportsWarningsComeApartFromItsOneLineAFile) {
  // Two returns, one of them with a cost that breaks the rule ACUM = ANT + PER_ESC on its first
  // F205 (line 16), under a name the server stores otherwise ("jan 2024.txt" as jan_2024.txt).
  const fs::path efd = fs::path(KRW_SOURCE_DIR) / "db/efd";
  std::string broken = ReadFile(efd / "52888242000167_2024-01.txt");
  // The newline at the start ties the match to the beginning of a record. The text is 26
  // characters long, the count replaced below, and the assertion has to come first because replace
  // throws on a position that was not found.
  const std::size_t f205 = broken.find("\n|F205|410744,60|20537,20|");
  ASSERT_NE(f205, std::string::npos);
  broken.replace(f205, 26, "\n|F205|410744,60|1,00|");
  httplib::Client client = Client();
  const httplib::Result res = client.Post(
      "/api/import", Authorized(),
      httplib::MultipartFormDataItems{
          {"files", broken, "jan 2024.txt", "text/plain"},
          {"files", ReadFile(efd / "52888242000167_2024-02.txt"), "fev.txt", "text/plain"}});
  ASSERT_TRUE(res);
  const Json status = Await(client, Json::parse(res->body)["job"]);
  ASSERT_EQ(status["state"], "done") << status.dump();
  ASSERT_EQ(status["lines"].size(), 2u) << status.dump();
  EXPECT_EQ(status["lines"][0].get<std::string>().rfind("jan 2024.txt: empresa 1 ", 0), 0u);
  EXPECT_NE(status["lines"][0].get<std::string>().find(", conferência: 1 aviso"),
            std::string::npos);
  EXPECT_EQ(status["lines"][1].get<std::string>().rfind("fev.txt: empresa 1 ", 0), 0u);
  // The line of the file carries just the count, ", conferência: 1 aviso", while the warning's
  // text comes in a list of its own. The return left unchanged adds none.
  ASSERT_EQ(status["warnings"].size(), 1u) << status.dump();
  const std::string warning = status["warnings"][0];
  EXPECT_NE(warning.find("jan 2024.txt, linha 16, F205 campo VL_CUS_INC_ACUM"), std::string::npos)
      << warning;
  EXPECT_EQ(warning.find("jan_2024"), std::string::npos) << warning;
}

TEST_F(ServeTest, TheBookAndTheUnitsReadAlikeOnSqliteAndPostgresql) {
  KRW_SKIP_UNLESS_AVAILABLE(krw::test::Backend::kPostgresql);
  const std::string pg = krw::test::CreatePostgresFixture("serve_book", "");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(fs::path(KRW_SOURCE_DIR) / "db/efd")) {
    files.push_back(entry.path().string());
  }
  // Directory order is not specified; sorting gives both databases the files in the same order, so
  // that their answers can be compared as text.
  std::sort(files.begin(), files.end());
  std::vector<std::string> answers[2];
  // Both imports at one recorded time, so that the two books read alike.
  ::setenv("SOURCE_DATE_EPOCH", "1735689600", 1);
  // The destructor unsets the variable on every way out, including the return of a failed ASSERT,
  // so later tests in the same process do not inherit it.
  struct Unset {
    ~Unset() { ::unsetenv("SOURCE_DATE_EPOCH"); }
  } unset;
  for (const std::string& db : {"sqlite:" + db_, pg}) {
    std::vector<std::string> args = {KRW_PROGRAM, "import", "--db", db};
    args.insert(args.end(), files.begin(), files.end());
    ASSERT_EQ(krw::os::RunProcess(args, "", (root_ / "import.out").string(),
                                  (root_ / "import.err").string()),
              0)
        << ReadFile(root_ / "import.err");
    Stop();
    url_ = db;
    Start();
    httplib::Client client = Client();
    // The order of the answers is fixed, and the checks after the loop index into it: 0 is the
    // book, 1 and 2 the units, 3 to 6 the four removals and 7 the book again. `db == pg` picks the
    // list, 0 for SQLite and 1 for PostgreSQL.
    for (const char* path : {"/api/book", "/api/units?company=1", "/api/units?company=2"}) {
      const httplib::Result res = client.Get(path, {{"Cookie", Cookie()}});
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200) << res->body;
      answers[db == pg].push_back(res->body);
    }
    // Removing a month: one at a time, through the book, refused for a month not held (twice
    // counts as not held), and the book read again.
    for (const char* month : {"13/2024", "01/2024", "01/2024", "01/2023"}) {
      const httplib::Result res =
          client.Post("/api/remove", Authorized(), Json{{"empresa", 1}, {"mes", month}}.dump(),
                      "application/json");
      ASSERT_TRUE(res);
      answers[db == pg].push_back(res->body);
    }
    answers[db == pg].push_back(client.Get("/api/book", {{"Cookie", Cookie()}})->body);
  }
  EXPECT_EQ(answers[0], answers[1]);
  const Json removed = Json::parse(answers[0][4]);
  ASSERT_EQ(removed["ok"], true) << removed.dump();
  ASSERT_EQ(removed["lines"].size(), 1u);
  EXPECT_EQ(removed["lines"][0],
            "empresa 1, 01/2024: removido ('52888242000167_2024-01.txt'), F200 20, F205 20, "
            "F210 35, VL_TOT_REC 141.102,71, VL_PIS 917,16, VL_COFINS 4.233,07");
  // Refused are 13/2024, the second removal of 01/2024 and 01/2023. Index 4, the first removal of
  // 01/2024, is the one that succeeds.
  for (const std::size_t refused : {3u, 5u, 6u}) {
    const Json answer = Json::parse(answers[0][refused]);
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_FALSE(answer.value("message", "").empty()) << answer.dump();
  }
  const Json after = Json::parse(answers[0][7]);
  // Removing January leaves 11 of the 12 months, starting at 02/2024, and moves January to the
  // history. The second company keeps its 12, so the removal touched only the one asked for.
  const Json& company = after["empresas"][0];
  ASSERT_EQ(company["meses"].size(), 11u);
  EXPECT_EQ(company["meses"][0]["mes"], "02/2024");
  ASSERT_EQ(company["historico"].size(), 1u);
  EXPECT_EQ(company["historico"][0]["mes"], "01/2024");
  EXPECT_EQ(company["historico"][0]["situacao"], "removida");
  EXPECT_EQ(company["historico"][0]["importado_em"], "01/01/2025 00:00:00 UTC");
  EXPECT_EQ(after["empresas"][1]["meses"].size(), 12u);
  const Json book = Json::parse(answers[0][0]);
  ASSERT_EQ(book["empresas"].size(), 2u);
  EXPECT_EQ(book["empresas"][0]["meses"].size(), 12u);
  EXPECT_EQ(book["empresas"][0]["meses"][0]["vl_tot_rec"], "141.102,71");
  EXPECT_GT(Json::parse(answers[0][1])["units"].size(), 0u);
}

TEST_F(ServeTest, ASecondServerOnATakenPortIsAClearError) {
  const std::string out = (root_ / "second.out").string();
  const std::string err = (root_ / "second.err").string();
  const int status = krw::os::RunProcess(
      {KRW_PROGRAM, "serve", "--db", "sqlite:" + db_, "--port", std::to_string(port_)}, "", out,
      err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadFile(err), "krw: não foi possível escutar em 127.0.0.1:" + std::to_string(port_) +
                               ": a porta já está em uso (outro krw serve?) ou o endereço não é "
                               "deste computador; escolha outra com --port\n");
  // No address may be printed, or someone could open a page that this second process does not
  // serve.
  EXPECT_EQ(ReadFile(out), "");
}

TEST_F(ServeTest, AnInterruptStopsItCleanlyAndLeavesNothingBehind) {
  httplib::Client client = Client();
  const httplib::Result res = client.Post(
      "/api/print", Authorized(),
      R"({"params":{"pDataInicial":"01/01/2024","pDataFinal":"31/12/2024"},"format":"pdf"})",
      "application/json");
  ASSERT_TRUE(res);
  // The print job is not waited for, so the stop may come while it is still at work. Status 0
  // shows that the server handled SIGTERM itself; being killed by it would give 143.
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(ReadFile(root_ / "serve.err"), "krw serve: encerrado\n");
  // While it runs the server keeps one private folder here, as the upload tests show; after a
  // clean stop that has to be gone as well.
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

}  // namespace
