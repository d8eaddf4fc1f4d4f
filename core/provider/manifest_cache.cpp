/*
 * Keeps parsed manifests in a mutex-guarded map so that a read of an unchanged version can skip
 * the parse. A store first asks find_parsed_manifest and, on a miss, parses the text and passes
 * the result to keep_parsed_manifest. Kept manifests are immutable and shared by pointer, so the
 * lock covers only the map work and the deep copy for the caller is made after it is released.
 */
#include "core/provider/manifest_cache.h"

#include <algorithm>

namespace mq::provider {

std::optional<ManifestParseCache::Parsed> ManifestParseCache::find(std::string_view store, std::string_view project_key,
                                                                   std::string_view version) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(Key(store, project_key));
  // A version mismatch leaves the old entry and its last_used alone; the next keep for the project
  // overwrites it.
  if (found == entries_.end() || found->second.version != version) return std::nullopt;
  found->second.last_used = ++clock_;
  return found->second.parsed;
}

void ManifestParseCache::keep(std::string_view store, std::string_view project_key, std::string version,
                              Parsed parsed) {
  // Entries thus hold a non-null manifest, which copy_of relies on when it dereferences the
  // pointer. An older entry stays in place.
  if (!parsed.manifest) return;
  const std::lock_guard lock(mutex_);
  Key key(store, project_key);
  // Replacing a known project needs no room, so only a new key at 16 entries evicts the one with
  // the smallest last_used.
  if (!entries_.contains(key) && entries_.size() >= kMaxEntries) {
    const auto oldest = std::ranges::min_element(
        entries_, [](const auto& left, const auto& right) { return left.second.last_used < right.second.last_used; });
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(std::move(key), Entry{std::move(version), std::move(parsed), ++clock_});
}

void ManifestParseCache::forget(std::string_view store, std::string_view project_key) {
  const std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(Key(store, project_key)); found != entries_.end()) entries_.erase(found);
}

std::size_t ManifestParseCache::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<model::CloudManifest> copy_of(const ManifestParseCache::Parsed& parsed) {
  return std::optional<model::CloudManifest>(*parsed.manifest);
}

std::optional<model::CloudManifest> find_parsed_manifest(const ManifestParseCache* cache, std::string_view store,
                                                         std::string_view project_key,
                                                         const std::optional<std::string>& version) {
  if (cache == nullptr || !version) return std::nullopt;
  auto kept = cache->find(store, project_key, *version);
  if (!kept) return std::nullopt;
  return copy_of(*kept);
}

void keep_parsed_manifest(ManifestParseCache* cache, std::string_view store, std::string_view project_key,
                          const std::optional<std::string>& version, const model::CloudManifest& manifest) {
  if (cache == nullptr) return;
  if (!version) {
    cache->forget(store, project_key);
    return;
  }
  cache->keep(store, project_key, *version, {std::make_shared<const model::CloudManifest>(manifest), {}, nullptr});
}

}  // namespace mq::provider
