#include "fakes/in_memory_credential_store.h"

namespace mq::testing {

VoidResult InMemoryCredentialStore::store_secret(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  entries_[Key(service, account)] = std::string(secret);
  return {};
}

Result<std::optional<std::string>> InMemoryCredentialStore::get_secret(std::string_view service,
                                                                       std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  const auto found = entries_.find(Key(service, account));
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

VoidResult InMemoryCredentialStore::delete_secret(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  entries_.erase(Key(service, account));
  return {};
}

void InMemoryCredentialStore::set_failure(std::optional<AppError> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

std::optional<std::string> InMemoryCredentialStore::peek(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(Key(service, account));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

size_t InMemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace mq::testing
