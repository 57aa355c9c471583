/*
 * Exercises the SSH key HTTP server end to end. Each test starts it on its own loopback address
 * 127.0.0.N, sends requests with cpp-httplib or a raw socket, and checks the status, the exact
 * answer, the authorized_keys file in a temporary home and the captured log text. Who the caller
 * is comes from a tailscale script on PATH that prints whois and status JSON the test writes; its
 * recorded calls show what the server asked. The fixture installs a same-user peer, so requests
 * are accepted unless a test changes the answers.
 */
#include "sshkey/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/log.h"
#include "support/temp_home.h"

// The system's cpp-httplib is not built for the thread sanitizer: its own
// synchronisation is invisible to it, so races reported inside it are noise.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib\n"; }

namespace tovik::sshkey {
namespace {

using ::tovik::testing::ReadFileOrEmpty;
using ::tovik::testing::TempHomeTest;
using ::tovik::testing::WriteFile;

// The base64 part depends only on `seed`, so Key("k", "phone") and Key("k", "other-comment") carry
// the same key data and differ only in the trailing comment.
std::string Key(const std::string& seed, const std::string& comment = "phone") {
  return "ssh-ed25519 " + EncodeBase64("key-data-" + seed) + " " + comment;
}

// The body shape the server reads: a JSON object whose public_key member holds the key line.
std::string KeyBody(const std::string& key) { return Json{{"public_key", key}}.dump(); }

// The search restarts one byte after each hit, so overlapping matches count: CountOf("aaa", "aa")
// is 2.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sends the process log to a file for the life of the object.
class LogCapture {
 public:
  // Appends to the file, creating it with owner-only permissions, and routes the process log there
  // until destruction.
  explicit LogCapture(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    log::SetOutput(fd_, log::Format::kStandard);
  }
  // Output is reset before the descriptor is closed, so later log writes cannot land on a closed
  // or reused descriptor.
  ~LogCapture() {
    log::ResetOutput();
    ::close(fd_);
  }
  // Rereads the whole file on each call, so lines that server threads log after one call appear in
  // the next.
  std::string Text() const { return ReadFileOrEmpty(path_); }

 private:
  std::string path_;
  int fd_;
};

class KeyServerTest : public TempHomeTest {
 protected:
  // The tailscale script is installed before any test body runs, so a plain Start() serves an
  // accepted peer.
  KeyServerTest() : log_(HomePath("test.log")) { SameUserPeer(); }

  // Fake tailscale answering whois and status from files the test writes.
  void Tailscale(const std::string& whois, const std::string& status, int whois_exit = 0) {
    // The answers live in files that the script reads on every call, so a test can change them
    // between requests by calling this again. Only whois takes the chosen exit status; any
    // subcommand other than whois and status exits 1.
    WriteFile(bin_dir() + "/whois.json", whois);
    WriteFile(bin_dir() + "/status.json", status);
    FakeScript("tailscale", "case \"$1\" in\n"
                            "  whois) cat '" + bin_dir() + "/whois.json'; exit " + std::to_string(whois_exit) + " ;;\n"
                            "  status) cat '" + bin_dir() + "/status.json' ;;\n"
                            "  *) exit 1 ;;\n"
                            "esac\n");
  }
  void SameUserPeer() {
    // Both documents carry user ID 42 and no tags; the tests show the server accepting requests
    // under these answers.
    Tailscale(R"({"Node":{"Name":"phone"},"UserProfile":{"ID":42,"LoginName":"me@example.com"}})",
              R"({"Self":{"UserID":42,"TailscaleIPs":["100.64.0.1"]}})");
  }

  // Starts a server on 127.0.0.<n>:2222 and waits until it listens.
  void Start(int n, ServerOptions options = {}) {
    // A distinct last octet per test keeps the servers of different tests on separate addresses,
    // although they share one port.
    address_ = "127.0.0." + std::to_string(n);
    // A successful start does not mean the server is listening (see ListenFailuresAreLoggedOnly),
    // so readiness is polled below.
    auto s = startSSHKeyServer(address_, kKeyServerPort, std::move(options));
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    // At most 2000 polls of 2 ms, about four seconds.
    for (int i = 0; i < 2000 && !server_->Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(server_->Listening());
  }

  httplib::Client Client() const {
    // A new client per request; the 30-second read timeout leaves room for slow peer checks.
    httplib::Client c(address_, kKeyServerPort);
    c.set_read_timeout(std::chrono::seconds(30));
    return c;
  }

  httplib::Result Post(const std::string& body) { return Client().Post("/ssh-key", body, "application/json"); }

  std::string KeysPath() { return HomePath(".ssh/authorized_keys"); }

  LogCapture log_;
  std::string address_;
  std::unique_ptr<KeyServer> server_;
};

// Only the last two cases are accepted, and both post the same key, so the file ends with that key
// exactly once.
TEST_F(KeyServerTest, AnswersEachRequestShape) {
  Start(31);
  const std::string good = Key("good");
  struct Case {
    std::string name, method, path, body;
    int status;
    std::string answer;
  };
  const auto err = [](const std::string& text) { return R"({"error":")" + text + R"(","success":false})" "\n"; };
  const std::string ok = "{\"message\":\"公钥已添加\",\"success\":true}\n";
  const std::vector<Case> cases = {
      {"GET", "GET", "/ssh-key", "", 405, "Method not allowed\n"},
      {"PUT", "PUT", "/ssh-key", KeyBody(good), 405, "Method not allowed\n"},
      {"DELETE", "DELETE", "/ssh-key", "", 405, "Method not allowed\n"},
      {"other path", "POST", "/ssh-keys", KeyBody(good), 404, ""},
      {"empty body", "POST", "/ssh-key", "", 400, err("Invalid request format")},
      {"not JSON", "POST", "/ssh-key", "public_key=x", 400, err("Invalid request format")},
      {"key not text", "POST", "/ssh-key", R"({"public_key":5})", 400, err("Invalid request format")},
      {"array", "POST", "/ssh-key", "[]", 400, err("Invalid request format")},
      {"empty object", "POST", "/ssh-key", "{}", 400, err("invalid public key format: insufficient fields")},
      {"bad type", "POST", "/ssh-key", KeyBody("ssh-foo AAAA"), 400, err("invalid public key type: ssh-foo")},
      {"bad data", "POST", "/ssh-key", KeyBody("ssh-rsa AAAA*AAA x"), 400,
       err("invalid public key data: illegal base64 data at input byte 4")},
      {"two lines", "POST", "/ssh-key", KeyBody(good + "\n" + Key("other")), 400,
       err("invalid public key format: key must be a single line")},
      {"accepted, other members ignored", "POST", "/ssh-key",
       Json{{"public_key", good}, {"name", "phone"}}.dump(), 200, ok},
      {"only the first value is read", "POST", "/ssh-key", KeyBody(good) + " trailing", 200, ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Client client = Client();
    // Any method other than GET, PUT and DELETE is sent as POST.
    httplib::Result r = c.method == "GET"      ? client.Get(c.path)
                        : c.method == "PUT"    ? client.Put(c.path, c.body, "application/json")
                        : c.method == "DELETE" ? client.Delete(c.path)
                                               : client.Post(c.path, c.body, "application/json");
    // A false result is a transport failure, not an HTTP status; its error is printed.
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status);
    // The 404 comes from the HTTP server itself, not from the key handler, so its body and content
    // type are not checked.
    if (c.status == 404) continue;  // the server's own answer
    EXPECT_EQ(r->body, c.answer);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(ReadFileOrEmpty(KeysPath()), good + "\n");
}

// Two posts of the same key data with different comments: the file keeps only the first line, with
// comment "phone", while the success line is logged once per request.
TEST_F(KeyServerTest, SameKeyTwiceIsStoredOnceAndLoggedTwice) {
  Start(32);
  for (const char* comment : {"phone", "other-comment"}) {
    auto r = Post(KeyBody(Key("k", comment)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // Shutting down first means no handler is still running when the file and the log are read.
  ASSERT_TRUE(server_->Shutdown());
  EXPECT_EQ(ReadFileOrEmpty(KeysPath()), Key("k") + "\n");
  EXPECT_EQ(CountOf(log_.Text(), "[daemon] SSH 公钥已添加\n"), 2u);
}

// Each case makes the peer check fail in a different way; every one must give 403 with a JSON
// error and leave no key file.
TEST_F(KeyServerTest, RefusesPeersOfOtherUsersAndWhenUnsure) {
  Start(33);
  struct Case {
    std::string name, whois, status;
    int whois_exit = 0;
  };
  const std::vector<Case> cases = {
      {"other user", R"({"UserProfile":{"ID":7}})", R"({"Self":{"UserID":42}})"},
      {"whois fails", "", R"({"Self":{"UserID":42}})", 1},
      {"whois unreadable", "no json", R"({"Self":{"UserID":42}})"},
      {"status unreadable", R"({"UserProfile":{"ID":42}})", "{"},
      {"no user in whois", R"({"Node":{}})", R"({"Self":{"UserID":42}})"},
      {"tagged device", R"({"Node":{"Tags":["tag:server"]},"UserProfile":{"ID":42}})", R"({"Self":{"UserID":42}})"},
      {"zero IDs", R"({"UserProfile":{"ID":0}})", R"({"Self":{"UserID":0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites the answer files before each request; the script reads them on every call.
    Tailscale(c.whois, c.status, c.whois_exit);
    auto r = Post(KeyBody(Key(c.name)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    const Json answer = Json::parse(r->body);
    EXPECT_EQ(answer["success"], false);
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
  }
  EXPECT_FALSE(::tovik::testing::PathExists(KeysPath()));

  // The first recorded call is whois --json followed by the caller's address, which is on loopback
  // here.
  const auto calls = Calls("tailscale");
  ASSERT_FALSE(calls.empty());
  ASSERT_EQ(calls[0].size(), 3u);
  EXPECT_EQ(calls[0][0], "whois");
  EXPECT_EQ(calls[0][1], "--json");
  const std::string peer = calls[0][2];
  // rfind with a start position of 0 is a prefix test.
  EXPECT_EQ(peer.rfind("127.", 0), 0u) << peer;
  // One refusal line per case, naming the caller's address.
  EXPECT_EQ(CountOf(log_.Text(), "[daemon] 拒绝来自 " + peer + " 的 SSH 公钥请求: "), cases.size());

  // With the same-user answers back, the same running server accepts again, so the earlier
  // refusals came from the peer check.
  SameUserPeer();
  auto r = Post(KeyBody(Key("mine")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(ReadFileOrEmpty(KeysPath()), Key("mine") + "\n");
}

TEST_F(KeyServerTest, RefusesOversizedBody) {
  Start(34);
  // A comment of 70 * 1024 characters pushes the body past what the server accepts, and it must
  // answer 413.
  const std::string big = KeyBody(Key("big", std::string(70 * 1024, 'c')));
  auto r = Post(big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_FALSE(::tovik::testing::PathExists(KeysPath()));
}

// Twenty threads post five distinct keys, four times each with different comments, against a file
// that already holds one key.
TEST_F(KeyServerTest, ConcurrentPostsStoreEveryKeyOnce) {
  WriteFile(KeysPath(), Key("old"), 0600);
  Start(35);
  constexpr int kKeys = 5, kCopies = 4;
  std::vector<std::thread> threads;
  std::vector<int> statuses(kKeys * kCopies, 0);
  for (int i = 0; i < kKeys * kCopies; ++i) {
    threads.emplace_back([this, i, &statuses] {
      // i % kKeys picks the key and i / kKeys the copy: i = 7 posts key "2" with comment "copy1".
      auto r = Post(KeyBody(Key(std::to_string(i % kKeys), "copy" + std::to_string(i / kKeys))));
      // Each thread writes only its own slot, so the vector needs no lock; -1 marks a transport
      // failure.
      statuses[i] = r ? r->status : -1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == 200; }));
  const std::string text = ReadFileOrEmpty(KeysPath());
  EXPECT_EQ(text.rfind(Key("old") + "\n", 0), 0u);
  // Whichever copy's comment was stored, each key's data appears exactly once.
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(CountOf(text, EncodeBase64("key-data-" + std::to_string(k))), 1u) << k;
  // One line for the old key plus one per distinct key gives 6 newlines, so no duplicate or blank
  // lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + kKeys);
}

// A bind that fails does not fail startSSHKeyServer; the error is only logged, and the returned
// server can still be shut down.
TEST_F(KeyServerTest, ListenFailuresAreLoggedOnly) {
  Start(36);
  // The port is taken on this address, and 192.0.2.1 is nobody's address here.
  for (const std::string address : {"127.0.0.36", "192.0.2.1"}) {
    SCOPED_TRACE(address);
    auto s = startSSHKeyServer(address, kKeyServerPort);
    ASSERT_TRUE(s);
    // Only the prefix is compared; the system's error text after it varies.
    const std::string line = "[daemon] SSH 公钥服务错误: listen tcp " + address + ":2222: ";
    // Waits up to about ten seconds for the listener thread to log its error.
    for (int i = 0; i < 5000 && CountOf(log_.Text(), line) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Shutting down a server that never listened still reports success and leaves it not
    // listening.
    EXPECT_TRUE((*s)->Shutdown());
    EXPECT_FALSE((*s)->Listening());
  }
  const std::string text = log_.Text();
  EXPECT_EQ(CountOf(text, "[daemon] SSH 公钥服务错误: listen tcp 127.0.0.36:2222: "), 1u) << text;
  EXPECT_EQ(CountOf(text, "[daemon] SSH 公钥服务错误: listen tcp 192.0.2.1:2222: "), 1u) << text;
  auto r = Post(KeyBody(Key("still")));  // the first server serves on
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Shuts down before the server can be listening, five times on the same address and port, and
// twice per server.
TEST_F(KeyServerTest, ShutdownRightAfterStartDoesNotHang) {
  for (int i = 0; i < 5; ++i) {
    auto s = startSSHKeyServer("127.0.0.37", kKeyServerPort);
    ASSERT_TRUE(s);
    EXPECT_TRUE((*s)->Shutdown());
    EXPECT_TRUE((*s)->Shutdown());  // idempotent
  }
}

// A 100 ms read timeout and a raw client that sends headers promising 500 body bytes, then only a
// few; Shutdown must return while the server still waits for the rest.
TEST_F(KeyServerTest, ShutdownIsNotHeldByAClientThatStopsHalfway) {
  ServerOptions options;
  options.read_timeout = std::chrono::milliseconds(100);
  Start(38, options);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kKeyServerPort);
  ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string partial = "POST /ssh-key HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n{\"public_";
  ASSERT_EQ(::write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  // The socket stays open until after Shutdown, so the request is still unfinished when the server
  // stops.
  EXPECT_TRUE(server_->Shutdown());
  ::close(fd);
}

TEST_F(KeyServerTest, ShutdownCancelsAPeerCheckInProgress) {
  // tailscale now only sleeps for 30 seconds, so the peer check cannot finish before Shutdown.
  FakeScript("tailscale", "exec sleep 30\n");
  Start(39);
  // A placeholder result that the client thread overwrites.
  httplib::Result answer{nullptr, httplib::Error::Unknown};
  std::thread client([&] { answer = Post(KeyBody(Key("late"))); });
  // A recorded call means the server is inside the peer check; up to about ten seconds of polling.
  for (int i = 0; i < 5000 && Calls("tailscale").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(Calls("tailscale").empty());
  EXPECT_TRUE(server_->Shutdown());
  client.join();
  // The pending request still gets an HTTP answer; the log is printed on failure.
  ASSERT_TRUE(answer) << httplib::to_string(answer.error()) << log_.Text();
  EXPECT_EQ(answer->status, 403);  // fails closed
  EXPECT_FALSE(::tovik::testing::PathExists(KeysPath()));
}

}  // namespace
}  // namespace tovik::sshkey
