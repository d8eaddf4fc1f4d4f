#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/provider/keyring.h"

namespace mq::testing {

// A CredentialStore in memory for the tests of modules that need credentials but not the
// Secret Service. A failure can be armed to make every call fail with a given error.
class InMemoryCredentialStore final : public provider::CredentialStore {
 public:
  VoidResult store_secret(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account) override;
  VoidResult delete_secret(std::string_view service, std::string_view account) override;

  // Every later call fails with this error until cleared with std::nullopt.
  void set_failure(std::optional<AppError> failure);
  // The stored secret, read without going through the interface (and its armed failure).
  [[nodiscard]] std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  [[nodiscard]] size_t size() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  std::optional<AppError> failure_;
};

}  // namespace mq::testing
