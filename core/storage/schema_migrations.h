#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace mq::storage {

// One numbered step of the schema. Steps are applied in order, each in its own transaction.
struct SchemaMigration {
  std::uint32_t version = 0;
  std::string_view name;
  std::string_view statements;
  // A table rebuild must not cascade through the foreign keys of the old table's children;
  // the switch only works outside a transaction, so the runner flips it around this step.
  bool foreign_keys_off = false;
};

// The migrations built into the program, versions 1 to 8.
[[nodiscard]] std::span<const SchemaMigration> builtin_migrations();

}  // namespace mq::storage
