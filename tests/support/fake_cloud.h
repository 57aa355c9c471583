#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tovik::testing {

// One scripted answer of the fake server.
struct FakeResponse {
  int status = 200;
  std::string body;  // any bytes
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Held back this long before answering; Stop() cuts the wait short.
  std::chrono::milliseconds delay{0};
};

// A JSON answer: `status` with the compact text of `body`.
FakeResponse JsonResponse(int status, const Json& body);

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::multimap<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The first query parameter of that name, or "".
  std::string Query(const std::string& name) const;
  // The body parsed as JSON, or a discarded value when it is not JSON.
  Json JsonBody() const;
};

// An in-process HTTP server on 127.0.0.1 (a free port) standing in for the
// cloud, a release server or any other HTTP peer. Routes are exact
// (method, path) pairs; a request to a route nobody scripted gets 404 with an
// empty body. Every request is recorded, scripted or not.
class FakeCloud {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  // Starts listening at once.
  FakeCloud();
  // Stops the server.
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string url() const;
  int port() const { return port_; }

  // Replaces the route's answers with one that repeats for every request.
  void On(const std::string& method, const std::string& path, FakeResponse response);
  // Appends an answer to the route's queue. Requests take the answers in
  // order; once one answer is left it repeats.
  void Enqueue(const std::string& method, const std::string& path, FakeResponse response);
  // Answers the route by calling `handler` (on a server thread) for each request.
  void OnRequest(const std::string& method, const std::string& path, Handler handler);

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // The requests to one route.
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& path) const;
  size_t Count(const std::string& method, const std::string& path) const;
  // Waits (at most `limit`) until the route has seen `count` requests; true when it has.
  bool WaitForCount(const std::string& method, const std::string& path, size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Stops accepting, ends pending delays and joins the server thread. Idempotent.
  void Stop();

 private:
  struct Impl;
  struct Route {
    std::deque<FakeResponse> answers;
    Handler handler;
  };

  FakeResponse Answer(const RecordedRequest& request);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tovik::testing
