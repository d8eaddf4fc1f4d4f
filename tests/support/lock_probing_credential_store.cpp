#include "support/lock_probing_credential_store.h"

#include "core/util/uuid.h"
#include "support/waiting.h"

namespace mq::testing {

LockProbingCredentialStore::~LockProbingCredentialStore() {
  for (auto& waiting : waiting_) waiting.wait();
}

void LockProbingCredentialStore::probe() {
  if (container_ == nullptr) return;
  service::CoreServiceContainer* container = container_;
  auto attempt = std::async(std::launch::async, [container] {
    (void)container->with_database([](storage::Database&) -> VoidResult { return {}; });
  });
  // A caller holding the lock keeps it until this call returns, so the attempt finishes
  // meanwhile only when the call is made without it; the deadline only ends a failure.
  const bool free = attempt.wait_for(failure_deadline()) == std::future_status::ready;
  std::lock_guard lock(mutex_);
  ++calls_;
  if (!free) {
    ++calls_under_lock_;
    waiting_.push_back(std::move(attempt));
  }
}

VoidResult LockProbingCredentialStore::store_secret(std::string_view service, std::string_view account,
                                                    std::string_view secret) {
  probe();
  return inner_->store_secret(service, account, secret);
}

Result<std::optional<std::string>> LockProbingCredentialStore::get_secret(std::string_view service,
                                                                          std::string_view account) {
  probe();
  return inner_->get_secret(service, account);
}

VoidResult LockProbingCredentialStore::delete_secret(std::string_view service, std::string_view account) {
  probe();
  return inner_->delete_secret(service, account);
}

int LockProbingCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int LockProbingCredentialStore::calls_under_lock() const {
  std::lock_guard lock(mutex_);
  return calls_under_lock_;
}

ProbedContainer::ProbedContainer(const std::filesystem::path& database_path)
    : container_(service::CoreServiceContainer::create({database_path, util::new_uuid_v4()}, {probing_, {}}).value()) {
  probing_->watch(container_);
}

}  // namespace mq::testing
