#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "core/provider/keyring.h"
#include "core/service/core_service_container.h"
#include "fakes/in_memory_credential_store.h"

namespace mq::testing {

// A credential store over the in-memory one that notes, at every call, whether the watched
// container's database lock could be taken meanwhile. A Secret Service call may wait on an
// unlock prompt for as long as the user takes, and no database user should wait with it.
class LockProbingCredentialStore final : public provider::CredentialStore {
 public:
  explicit LockProbingCredentialStore(std::shared_ptr<InMemoryCredentialStore> inner) : inner_(std::move(inner)) {}
  ~LockProbingCredentialStore() override;

  // The container whose lock is probed; set once it exists (it holds this store).
  void watch(service::CoreServiceContainer& container) { container_ = &container; }

  VoidResult store_secret(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account) override;
  VoidResult delete_secret(std::string_view service, std::string_view account) override;

  [[nodiscard]] int calls() const;
  // Calls during which the database lock stayed taken by someone else.
  [[nodiscard]] int calls_under_lock() const;

 private:
  void probe();

  std::shared_ptr<InMemoryCredentialStore> inner_;
  service::CoreServiceContainer* container_ = nullptr;
  mutable std::mutex mutex_;
  int calls_ = 0;
  int calls_under_lock_ = 0;
  // Probes that found the lock taken finish once it is released; they are awaited here
  // rather than inside the call, which would wait for the caller's own lock.
  std::vector<std::future<void>> waiting_;
};

// A container over a fresh database at the path whose secret store is a probing one over an
// in-memory store. It stays where it was built: the probe holds its address.
class ProbedContainer {
 public:
  explicit ProbedContainer(const std::filesystem::path& database_path);
  ProbedContainer(const ProbedContainer&) = delete;
  ProbedContainer& operator=(const ProbedContainer&) = delete;

  [[nodiscard]] service::CoreServiceContainer& container() { return container_; }
  [[nodiscard]] InMemoryCredentialStore& secrets() { return *secrets_; }
  [[nodiscard]] const LockProbingCredentialStore& probe() const { return *probing_; }

 private:
  std::shared_ptr<InMemoryCredentialStore> secrets_ = std::make_shared<InMemoryCredentialStore>();
  std::shared_ptr<LockProbingCredentialStore> probing_ = std::make_shared<LockProbingCredentialStore>(secrets_);
  service::CoreServiceContainer container_;
};

}  // namespace mq::testing
