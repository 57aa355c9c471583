/*
 * Runs a cpp-httplib server on a free loopback port and funnels every request of the usual methods
 * through Answer. Answer records the request and picks a response from the route scripted by On,
 * Enqueue or OnRequest, keyed by exact (method, path). mu_ guards the routes, the request list and
 * stopping_, and cv_ serves two purposes: it wakes WaitForCount on each new request and ends
 * delayed answers early once Stop sets stopping_. The constructor binds, starts the accept thread
 * and waits until it runs; Stop, also called by the destructor, signals, stops the server and
 * joins that thread.
 */
#include "support/fake_cloud.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>

namespace tovik::testing {

FakeResponse JsonResponse(int status, const Json& body) {
  FakeResponse response;
  response.status = status;
  response.body = body.dump();
  return response;
}

// Header names are compared without regard to case, as HTTP treats them; the first match in
// received order wins.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::string RecordedRequest::Query(const std::string& name) const {
  auto it = query.find(name);
  // An absent parameter and an empty one both give "".
  return it == query.end() ? "" : it->second;
}

// No callback and exceptions off, so text that is not JSON yields a discarded value instead of
// throwing.
Json RecordedRequest::JsonBody() const { return Json::parse(body, nullptr, false); }

struct FakeCloud::Impl {
  httplib::Server server;
};

FakeCloud::FakeCloud() : impl_(std::make_unique<Impl>()) {
  // One request per connection: an idle keep-alive connection would hold a
  // worker thread for seconds after Stop().
  impl_->server.set_keep_alive_max_count(1);
  // Copies the httplib request into a RecordedRequest so that Answer and the tests never touch
  // httplib types.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    recorded.target = req.target;
    recorded.query.insert(req.params.begin(), req.params.end());
    recorded.headers.assign(req.headers.begin(), req.headers.end());
    recorded.body = req.body;
    FakeResponse answer = Answer(recorded);
    res.status = answer.status;
    for (const auto& [key, value] : answer.headers) res.set_header(key, value);
    // With an empty body and no content type, nothing is set, so an unscripted route's 404 has an
    // empty body.
    if (!answer.body.empty() || !answer.content_type.empty()) res.set_content(answer.body, answer.content_type);
  };
  // The ".*" pattern accepts every path; the exact route lookup happens in Answer.
  const std::string any = ".*";
  impl_->server.Get(any, handle);
  impl_->server.Post(any, handle);
  impl_->server.Put(any, handle);
  impl_->server.Patch(any, handle);
  impl_->server.Delete(any, handle);
  impl_->server.Options(any, handle);
  // A port of zero or less means binding failed: the test is failed and no thread starts, so
  // Stop's joinable check skips the join.
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "fake cloud: cannot bind 127.0.0.1";
    return;
  }
  thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeCloud::~FakeCloud() { Stop(); }

std::string FakeCloud::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeCloud::On(const std::string& method, const std::string& path, FakeResponse response) {
  std::lock_guard lock(mu_);
  // Drops any handler and queued answers; a single answer is never popped, so it repeats.
  Route& route = routes_[{method, path}];
  route.handler = nullptr;
  route.answers.clear();
  route.answers.push_back(std::move(response));
}

void FakeCloud::Enqueue(const std::string& method, const std::string& path, FakeResponse response) {
  std::lock_guard lock(mu_);
  // Earlier queued answers stay; only the handler is cleared, so the queue takes effect.
  Route& route = routes_[{method, path}];
  route.handler = nullptr;
  route.answers.push_back(std::move(response));
}

void FakeCloud::OnRequest(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  Route& route = routes_[{method, path}];
  // Clears the queue so the handler alone answers the route.
  route.answers.clear();
  route.handler = std::move(handler);
}

FakeResponse FakeCloud::Answer(const RecordedRequest& request) {
  FakeResponse answer;
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Every request is recorded and waiters are woken before routing, so even 404 requests count
    // in WaitForCount.
    requests_.push_back(request);
    cv_.notify_all();
    auto it = routes_.find({request.method, request.path});
    if (it == routes_.end()) {
      answer.status = 404;
      answer.content_type.clear();
      return answer;
    }
    Route& route = it->second;
    if (route.handler) {
      handler = route.handler;
    } else if (route.answers.empty()) {
      answer.status = 404;
      answer.content_type.clear();
      return answer;
    } else {
      answer = route.answers.front();
      // The last answer is never popped: after Enqueue of A then B, the first request gets A and
      // every later one gets B.
      if (route.answers.size() > 1) route.answers.pop_front();
    }
  }
  // The handler runs outside the lock, so it may call Requests or script routes without
  // deadlocking.
  if (handler) answer = handler(request);
  if (answer.delay.count() > 0) {
    std::unique_lock lock(mu_);
    // The wait releases mu_ and ends early once stopping_ is set.
    cv_.wait_for(lock, answer.delay, [this] { return stopping_; });
  }
  return answer;
}

std::vector<RecordedRequest> FakeCloud::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeCloud::Requests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

size_t FakeCloud::Count(const std::string& method, const std::string& path) const {
  return Requests(method, path).size();
}

bool FakeCloud::WaitForCount(const std::string& method, const std::string& path, size_t count,
                             std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The count is recomputed under the lock at each wake, so requests recorded before the call also
  // count.
  return cv_.wait_for(lock, limit, [&] {
    size_t n = 0;
    for (const auto& r : requests_) {
      if (r.method == method && r.path == path) ++n;
    }
    return n >= count;
  });
}

void FakeCloud::Stop() {
  {
    std::lock_guard lock(mu_);
    // Set and broadcast before the server stops, so delayed answers return at once and the worker
    // threads can finish.
    stopping_ = true;
    cv_.notify_all();
  }
  impl_->server.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovik::testing
