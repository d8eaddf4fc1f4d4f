/*
 * Makes project records, derives the name shown for them, checks them and writes them as JSON.
 * Both factories trim their texts and pass them to one helper that sets the shared starting
 * values; neither runs the validation, which is a separate step on the finished record. The two
 * functions at the end unwrap the optional result of a project lookup.
 */
#include "core/model/project.h"

#include <fmt/format.h>

#include "core/checks/validation.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::model {
namespace {

// The last normal component of a path, ignoring trailing separators and "." segments; none
// for "/" or a path ending in "..".
std::optional<std::string_view> final_component(std::string_view path) {
  // Keeps the latest segment that counts: "/home/app/./" splits into "", "home", "app", "." and
  // "", which leaves "app".
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    // The clamp makes the last segment end at the end of the text. With a bare npos, end + 1 would
    // wrap to 0 and the loop would start over.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") last = segment;
    start = end + 1;
  }
  // Only a final ".." matters: "a/../b" gives "b", while "a/.." gives none. An empty optional
  // compares unequal to ".." and is returned as none below.
  if (last == "..") return std::nullopt;
  return last;
}

// "host/team/app" gives "app". A text without a slash, or with one at its end such as "team/",
// comes back whole, so cutting never leaves an empty name.
std::string last_identity_segment(const std::string& identity) {
  const size_t slash = identity.rfind('/');
  if (slash == std::string::npos || slash + 1 == identity.size()) return identity;
  return identity.substr(slash + 1);
}

}  // namespace

std::string Project::display_name() const {
  // Blankness only decides whether the name is used; it is returned with its surrounding spaces,
  // if it has them.
  if (name && !util::is_blank(*name)) return *name;
  if (local_path) {
    const auto component = final_component(*local_path);
    // The component is a view into local_path; the conversion returns text of its own and lets a
    // folder name that is not UTF-8 still be shown.
    if (component && !component->empty()) return util::lossy_utf8(*component);
  }
  if (!canonical_identity) return "Workspace";
  return last_identity_segment(*canonical_identity);
}

VoidResult Project::validate() const {
  MQ_TRY_VOID(checks::validate_uuid(id, checks::id_label::kProject));
  if (local_path && util::is_blank(*local_path)) {
    return fail(AppError::validation("Project local_path cannot be empty string"));
  }
  if (storage_connection_id) {
    MQ_TRY_VOID(checks::validate_uuid(*storage_connection_id, checks::id_label::kStorageConnection));
  }
  return {};
}

namespace {

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return util::trim_white_space(*text);
}

Project fresh_project(std::optional<std::string> name, std::optional<std::string> identity,
                      std::optional<std::string> local_path, std::optional<std::string> storage_connection_id) {
  Project project;
  project.id = util::new_uuid_v4();
  project.name = std::move(name);
  project.canonical_identity = std::move(identity);
  project.local_path = std::move(local_path);
  project.storage_connection_id = std::move(storage_connection_id);
  project.sync_policy = SyncPolicy::manual();
  project.sync_enabled = true;
  project.remote_ingest_policy = RemoteIngestPolicy::PromptAlways;
  // One clock reading serves both fields, so a new project has equal times.
  project.created_at = project.updated_at = util::now_utc();
  return project;
}

}  // namespace

Result<Project> Project::new_local(const std::optional<std::string>& canonical_identity, std::string_view local_path,
                                   const std::optional<std::string>& storage_connection_id) {
  std::string path = util::trim_white_space(local_path);
  if (path.empty()) return fail(AppError::validation("Project local_path cannot be empty"));
  // No name is stored, so display_name falls through to the folder: "/home/app" is shown as "app".
  return fresh_project(std::nullopt, trimmed(canonical_identity), std::move(path), trimmed(storage_connection_id));
}

Project Project::new_cloud_only(const std::optional<std::string>& name, std::string_view canonical_identity,
                                const std::optional<std::string>& storage_connection_id) {
  return fresh_project(trimmed(name), util::trim_white_space(canonical_identity), std::nullopt,
                       trimmed(storage_connection_id));
}

json::Json Project::to_json_value() const {
  json::Json out = json::Json::object();
  // A listing writes many projects: one allocation for the members instead of one per doubling.
  out.get_ref<json::Json::object_t&>().reserve(11);
  // The 11 reserved above is the number of members written here when the name is present; keep it
  // in step when adding one.
  out["id"] = id;
  if (name) out["name"] = *name;
  out["canonicalIdentity"] = json::nullable(canonical_identity);
  out["localPath"] = json::nullable(local_path);
  out["storageConnectionId"] = json::nullable(storage_connection_id);
  out["syncPolicy"] = sync_policy.to_json_value();
  out["syncEnabled"] = sync_enabled;
  out["pausedUntil"] = json::time_value(paused_until);
  // The qualifier is needed: inside this member function the plain name finds
  // Project::to_json_value, which hides the free function.
  out["remoteIngestPolicy"] = model::to_json_value(remote_ingest_policy);
  out["createdAt"] = json::time_value(created_at);
  out["updatedAt"] = json::time_value(updated_at);
  return out;
}

std::optional<std::string> project_local_path(std::optional<Project> project) {
  if (!project) return std::nullopt;
  return std::move(project->local_path);
}

Result<Project> project_or_not_found(std::optional<Project> project, std::string_view project_id) {
  if (!project) return fail(AppError::not_found(fmt::format("Project not found with ID '{}'", project_id)));
  // The parameter is this function's own copy, so its content can be moved out; a plain *project
  // would be copied.
  return std::move(*project);
}

}  // namespace mq::model
