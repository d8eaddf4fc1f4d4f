#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mq::service {

// The page recognises every halt that waits for the user by this phrase in the message.
inline constexpr std::string_view kAwaitingUserReview = "awaiting user review";

// The message of a pass that stopped before touching anything because the plan deletes more
// files than the limit allows without the user's confirmation.
[[nodiscard]] std::string deletion_threshold_halt_message(std::string_view display_name, uint64_t deletions,
                                                          uint64_t limit);

// The error of a pass whose store's manifest changed between its first read and the push:
// another device pushed meanwhile, and this plan would overwrite that push.
[[nodiscard]] std::string remote_changed_during_pass_message(std::string_view planned_at, std::string_view found_at);

}  // namespace mq::service
