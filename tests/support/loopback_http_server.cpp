#include "support/loopback_http_server.h"

#include "support/waiting.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace mq::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

bool add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A certificate for `subject_key` named `common_name`, signed by `issuer_key` under the
// issuer's name (its own name when there is no issuer certificate: self-signed). An authority
// may sign certificates; a server certificate names 127.0.0.1 and localhost.
CertificatePtr make_certificate(const char* common_name, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key,
                                bool authority) {
  CertificatePtr certificate(X509_new());
  X509* cert = certificate.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), authority ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, subject_key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  const bool extended = authority ? add_extension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
                                        add_extension(cert, NID_key_usage, "critical,keyCertSign,cRLSign")
                                  : add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (!extended || X509_sign(cert, issuer_key, EVP_sha256()) == 0) return nullptr;
  return certificate;
}

std::string pem_text(X509* certificate) {
  BIO* buffer = BIO_new(BIO_s_mem());
  if (buffer == nullptr || PEM_write_bio_X509(buffer, certificate) != 1) {
    BIO_free(buffer);
    throw std::runtime_error("could not write a test certificate");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(buffer, &data);
  std::string text(data, static_cast<size_t>(size));
  BIO_free(buffer);
  return text;
}

std::string random_hex(int bytes) {
  std::vector<unsigned char> random(static_cast<size_t>(bytes));
  if (RAND_bytes(random.data(), bytes) != 1) throw std::runtime_error("no random bytes for a test authority");
  std::string text;
  for (unsigned char byte : random) text += fmt::format("{:02x}", byte);
  return text;
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("could not generate a test key");
  return key;
}

// The server for the transport; an authority's certificate goes to `trust_anchor_pem`.
std::unique_ptr<httplib::Server> make_server(LoopbackHttpServer::Transport transport, std::string& trust_anchor_pem) {
  if (transport == LoopbackHttpServer::Transport::Plain) return std::make_unique<httplib::Server>();
  const KeyPtr key = make_key();
  CertificatePtr certificate;
  if (transport == LoopbackHttpServer::Transport::SelfSignedTls) {
    certificate = make_certificate("127.0.0.1", key.get(), nullptr, key.get(), false);
  } else {
    const KeyPtr authority_key = make_key();
    // A name of its own: a client that trusts another server's authority finds no issuer of
    // this name, as with a real authority it does not know.
    const std::string name = "Marrowquill Test Authority " + random_hex(8);
    const CertificatePtr authority =
        make_certificate(name.c_str(), authority_key.get(), nullptr, authority_key.get(), true);
    if (authority) {
      certificate = make_certificate("127.0.0.1", key.get(), authority.get(), authority_key.get(), false);
      trust_anchor_pem = pem_text(authority.get());
    }
  }
  if (!certificate) throw std::runtime_error("could not sign a test certificate");
  // The server takes its own references to both.
  return std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Transport transport)
    : handler_(std::move(handler)),
      server_(make_server(transport, trust_anchor_pem_)),
      tls_(transport != Transport::Plain) {
  const auto route = [this](const httplib::Request& request, httplib::Response& response) {
    record(request);
    handler_(request, response);
  };
  const std::string any = ".*";
  server_->Get(any, route).Post(any, route).Put(any, route).Patch(any, route).Delete(any, route);
  count_connections(*server_, activity_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that is already running, so the destructor must not come first.
  EXPECT_TRUE(wait_until([this] { return server_->is_running(); }, "the loopback server runs"));
}

LoopbackHttpServer::~LoopbackHttpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackHttpServer::record(const httplib::Request& request) {
  RecordedRequest entry{request.method, request.path, request.target, {}, request.body, request.remote_port};
  for (const auto& [key, value] : request.headers) entry.headers.emplace_back(key, value);
  const std::lock_guard lock(log_mutex_);
  log_.push_back(std::move(entry));
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  const std::lock_guard lock(log_mutex_);
  return log_;
}

size_t LoopbackHttpServer::request_count() const {
  const std::lock_guard lock(log_mutex_);
  return log_.size();
}

void LoopbackHttpServer::clear_requests() {
  const std::lock_guard lock(log_mutex_);
  log_.clear();
}

}  // namespace mq::testing
