#pragma once

#include <httplib.h>

#include "support/counted_task_queue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mq::testing {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  // The path with its query, as it appeared on the request line.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's port: two requests from one port came over one kept-open connection.
  int remote_port = -1;

  // The first header of that name, compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// A cpp-httplib server on 127.0.0.1 and a free port, running on its own thread from
// construction until destruction. Every request is logged (before the handler runs, so the log
// is complete once the client has its answer) and then handed to the one handler, whatever
// its method and path.
class LoopbackHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // SelfSignedTls serves https with a freshly made certificate that nothing trusts.
  // TestCaTls serves https with a certificate issued by an authority made for this server
  // alone: a client that takes trust_anchor_pem() as its trust store accepts it.
  enum class Transport { Plain, SelfSignedTls, TestCaTls };

  explicit LoopbackHttpServer(Handler handler, Transport transport = Transport::Plain);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:{port}" (or https), without a trailing slash.
  [[nodiscard]] std::string base_url() const;
  // The test authority's certificate in PEM form (TestCaTls only; empty otherwise).
  [[nodiscard]] const std::string& trust_anchor_pem() const { return trust_anchor_pem_; }

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] size_t request_count() const;
  void clear_requests();
  // Whether no connection is being served (see ServerActivity).
  [[nodiscard]] bool idle() const { return activity_->idle(); }

 private:
  void record(const httplib::Request& request);

  Handler handler_;
  std::shared_ptr<ServerActivity> activity_ = std::make_shared<ServerActivity>();
  std::string trust_anchor_pem_;
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  mutable std::mutex log_mutex_;
  std::vector<RecordedRequest> log_;
  std::thread thread_;
};

}  // namespace mq::testing
