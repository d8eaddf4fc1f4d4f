/*
 * Writes, reads and judges the locks under which push passes write to a store. An owner becomes
 * compact JSON and is parsed back from it, and judge_push_lock decides from that owner and the
 * store's two times whether the lock may be taken. LivePushLocks is the memory that passes share,
 * guarded by one mutex. A pass's token must be in it while the pass runs, because a token of this
 * program that is neither live nor in doubt is judged dead.
 */
#include "core/provider/push_lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/model/json_reader.h"
#include "core/provider/traits.h"
#include "core/util/strict_json.h"
#include "core/util/uuid.h"

namespace mq::provider {
namespace {

// Longer than any lock content this program writes; anything bigger is not one of its locks.
constexpr size_t kMaxLockContent = 4096;

// Takes exactly two ASCII digits, so a sign or a space is refused: "08" gives 0 * 10 + 8 = 8,
// while " 8" gives none.
std::optional<int> two_digits(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return std::nullopt;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// Matches case-sensitively and counts from 1 as std::chrono::month does: "Nov" is at index 10 and
// gives 11.
std::optional<unsigned> month_of(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t index = 0; index < kMonths.size(); ++index) {
    if (kMonths[index] == name) return static_cast<unsigned>(index + 1);
  }
  return std::nullopt;
}

}  // namespace

// The id is set here and not changed afterwards, which is why instance() can read it without the
// mutex.
LivePushLocks::LivePushLocks() : instance_(util::new_uuid_v4()) {}

void LivePushLocks::add(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.insert(token);
}

void LivePushLocks::remove(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.erase(token);
}

bool LivePushLocks::contains(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return tokens_.contains(token);
}

void LivePushLocks::leave_in_doubt(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.erase(token);
  // A token already marked is not appended again, so a repeated call neither fills the list nor
  // pushes out another mark.
  if (std::ranges::find(doubtful_, token) != doubtful_.end()) return;
  doubtful_.push_back(token);
  if (doubtful_.size() > kMaxRemembered) doubtful_.pop_front();
}

bool LivePushLocks::in_doubt(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(doubtful_, token) != doubtful_.end();
}

// Later calls with the same state return the first recorded time, whatever store_now they bring.
// That lets the lock's age grow between looks instead of starting again at zero.
util::Timestamp LivePushLocks::first_seen(const std::string& lock_state, util::Timestamp store_now) {
  std::lock_guard lock(mutex_);
  const auto seen = std::ranges::find(sightings_, lock_state, &std::pair<std::string, util::Timestamp>::first);
  if (seen != sightings_.end()) return seen->second;
  sightings_.emplace_back(lock_state, store_now);
  if (sightings_.size() > kMaxRemembered) sightings_.pop_front();
  return store_now;
}

// The token is not registered as live here. Until it is passed to add, another pass of this
// program that reads the lock would judge it dead.
PushLockOwner new_push_lock_owner(const PushLockSettings& settings) {
  return PushLockOwner{settings.device_id, util::new_uuid_v4(),
                       PushLockProgram{util::this_process(), settings.live->instance()}};
}

std::string push_lock_content(const PushLockOwner& owner) {
  model::json::Json content{{"deviceId", owner.device_id}, {"token", owner.token}};
  // Without a program the member is left out altogether, and reading the content back gives an
  // owner without one again.
  if (owner.program) {
    const auto& process = owner.program->process;
    content["program"] = model::json::Json{{"boot", process.boot_id},
                                           {"pid", process.pid},
                                           {"started", process.start_ticks},
                                           {"instance", owner.program->instance}};
  }
  return model::json::to_compact_text(content);
}

namespace {

// The program a lock names; none when it names none or not in this program's form.
std::optional<PushLockProgram> read_program(const model::json::Json& lock) {
  const auto program = lock.find("program");
  if (program == lock.end() || !program->is_object()) return std::nullopt;
  const auto boot = program->find("boot");
  const auto pid = program->find("pid");
  const auto started = program->find("started");
  const auto instance = program->find("instance");
  if (boot == program->end() || !boot->is_string() || pid == program->end() || !pid->is_number_integer() ||
      started == program->end() || !started->is_number_unsigned() || instance == program->end() ||
      !instance->is_string()) {
    return std::nullopt;
  }
  return PushLockProgram{util::ProcessIdentity{boot->get<std::string>(), pid->get<int64_t>(), started->get<uint64_t>()},
                         instance->get<std::string>()};
}

}  // namespace

std::optional<PushLockOwner> read_push_lock_owner(std::string_view content) {
  // The size is checked before parsing, so oversized content never reaches the parser.
  if (content.empty() || content.size() > kMaxLockContent) return std::nullopt;
  const auto value = util::parse_strict_json(content);
  if (!value || !value->is_object()) return std::nullopt;
  const auto device = value->find("deviceId");
  const auto token = value->find("token");
  if (device == value->end() || token == value->end() || !device->is_string() || !token->is_string()) {
    return std::nullopt;
  }
  // A missing or malformed "program" does not reject the lock: the owner comes back without one,
  // is_own_dead_lock then answers false, and the lock can be taken only by its idle time.
  return PushLockOwner{device->get<std::string>(), token->get<std::string>(), read_program(*value)};
}

bool is_own_dead_lock(const PushLockSettings& settings, const PushLockOwner& holder) {
  // An empty device id must not match, or a lock whose own "deviceId" is empty would pass for this
  // device's.
  if (settings.device_id.empty() || holder.device_id != settings.device_id || !holder.program) return false;
  const PushLockProgram& program = *holder.program;
  // A pass of this very program: it knows every pass it runs, and which ended in doubt.
  if (program.instance == settings.live->instance() && program.process == util::this_process()) {
    // The order of the two questions matters, as each takes the mutex separately. A token that
    // leave_in_doubt moves between them is still found in doubt; asked the other way round, it
    // could be missed by both.
    return !settings.live->contains(holder.token) && !settings.live->in_doubt(holder.token);
  }
  // Another program of this device: dead only once its process is provably gone.
  return util::process_liveness(program.process) == util::ProcessLiveness::Gone;
}

PushLockVerdict judge_push_lock(const PushLockSettings& settings, const PushLockLook& look) {
  if (look.holder && is_own_dead_lock(settings, *look.holder)) return PushLockVerdict{true, std::nullopt};
  // Without both times no age can be worked out, so the lock stays with its holder and no waiting
  // time is given.
  if (!look.renewed || !look.store_now) return PushLockVerdict{false, std::nullopt};
  // Both times come from the store, so a device whose own clock is off judges the same. A lock
  // written later than the store's clock says now (a time set by hand, a store clock that went
  // back) would otherwise count as just renewed for ever: it counts from when this program first
  // saw it so. An answer's time a little before the lock's (the store's times have different
  // precision) is such a case too, and costs only that fraction of a second.
  util::Timestamp renewed = *look.renewed;
  if (renewed > *look.store_now) {
    // An empty state cannot identify one write of the lock, so nothing is remembered for it and
    // its age is zero at this look.
    renewed = look.state.empty() ? *look.store_now : settings.live->first_seen(look.state, *look.store_now);
  }
  const auto idle = std::chrono::duration_cast<util::TimestampDuration>(settings.idle);
  // The remembered first sighting can itself be later than store_now if the store's clock went
  // back since, hence the floor at zero.
  const auto age = std::max(*look.store_now - renewed, util::TimestampDuration::zero());
  if (age >= idle) return PushLockVerdict{true, std::nullopt};
  // Rounded up so that the lock is not announced as free too early: with 90 s idle, an age of 30 s
  // leaves 60, and a remainder of 59.2 s would also give 60.
  const auto left = std::chrono::ceil<std::chrono::seconds>(idle - age);
  return PushLockVerdict{false, std::chrono::seconds(static_cast<int64_t>(left.count()))};
}

AppError push_lock_held_error(std::string_view project_key, const PushLockVerdict& verdict) {
  if (!verdict.frees_in) return lost_push_race_error(project_key, "is being written by another device");
  return lost_push_race_error(
      project_key, fmt::format("is being written by another device (its lock frees in {} s if that device has stopped)",
                               std::max<int64_t>(verdict.frees_in->count(), 1)));
}

AppError push_lock_lost_error(std::string_view project_key) {
  return lost_push_race_error(project_key, "was taken over by another device while this one wrote");
}

std::optional<util::Timestamp> parse_http_date(std::string_view value) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": exactly 29 characters.
  if (value.size() != 29 || value.substr(3, 2) != ", " || value[7] != ' ' || value[11] != ' ' || value[16] != ' ' ||
      value[19] != ':' || value[22] != ':' || value.substr(25) != " GMT") {
    return std::nullopt;
  }
  // The weekday in the first three characters is not checked; the date comes from the other fields
  // alone.
  const auto day = two_digits(value.substr(5, 2));
  const auto month = month_of(value.substr(8, 3));
  const auto century = two_digits(value.substr(12, 2));
  const auto year_part = two_digits(value.substr(14, 2));
  const auto hour = two_digits(value.substr(17, 2));
  const auto minute = two_digits(value.substr(20, 2));
  const auto second = two_digits(value.substr(23, 2));
  if (!day || !month || !century || !year_part || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for leap seconds and rolls over in the sum below: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*century * 100 + *year_part), std::chrono::month(*month),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days the calendar lacks, such as 00 or 30 Feb; sys_days would otherwise turn the
  // latter into a date in March.
  if (!date.ok()) return std::nullopt;
  const auto at = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                  std::chrono::seconds(*second);
  return util::Timestamp(std::chrono::duration_cast<util::TimestampDuration>(at.time_since_epoch()));
}

}  // namespace mq::provider
