#pragma once

#include "core/logging/environment.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::logging {

enum class Level { Trace, Debug, Info, Warn, Error, Critical, Off };

// Which levels each target (a module path such as "marrowquill_core::storage::db") logs. A
// directive for a target also covers the targets below it ("a" covers "a::b"); the longest
// matching target wins, then the bare level, then info.
class LevelFilter {
 public:
  // The environment variable read by from_environment, in the logging framework's own form:
  // comma-separated "level" or "target=level" directives.
  static constexpr const char* kVariable = "SPDLOG_LEVEL";

  // Info for the program's own modules, warn for everything else.
  [[nodiscard]] static LevelFilter default_filter();
  // The directives, or nothing when any of them does not parse.
  [[nodiscard]] static std::optional<LevelFilter> parse(std::string_view directives);
  // The variable's directives when it is set and all parse, else the default.
  [[nodiscard]] static LevelFilter from_environment(const EnvironmentLookup& environment);

  [[nodiscard]] Level level_for(std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };

  std::optional<Level> bare_level_;
  std::vector<Directive> directives_;
};

[[nodiscard]] std::optional<Level> parse_level(std::string_view name);

}  // namespace mq::logging
