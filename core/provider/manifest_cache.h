#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/cloud_manifest.h"

namespace mq::provider {

// The manifests a store parsed, kept by the store and project they belong to and the store's
// version of the text (a revision, a blob id, a file's identity and times): a later read that
// finds the same version hands out a copy instead of parsing the same text again. A store
// that cannot tell the version of its manifest before it parses it does not use the cache; a
// different version always replaces the entry. Only manifests that parsed are kept, so every
// error is met again by the next read. It lives in memory only and is shared by the stores
// one container builds. Safe to share between threads.
class ManifestParseCache {
 public:
  struct Parsed {
    std::shared_ptr<const model::CloudManifest> manifest;
    // What the store itself needs besides the manifest (the local-folder store: the content
    // hash of the bytes a later push compares with).
    std::string content_hash;
    // The bytes the manifest was read from, kept while their version cannot yet stand for them
    // (a file written within the time-stamp granularity of the moment it was read may change
    // again under the same version): a read that finds the version compares the bytes it reads
    // with these before it takes the manifest. None: the version alone stands for the bytes.
    std::shared_ptr<const std::string> unsettled_bytes{};
  };

  // The manifest parsed from exactly this version of the project's manifest in that store.
  [[nodiscard]] std::optional<Parsed> find(std::string_view store, std::string_view project_key,
                                           std::string_view version) const;
  // Keeps the manifest parsed from that version, in place of any older one of the project.
  void keep(std::string_view store, std::string_view project_key, std::string version, Parsed parsed);
  // Drops the project's entry: its manifest changed under a version this store cannot tell.
  void forget(std::string_view store, std::string_view project_key);
  [[nodiscard]] std::size_t size() const;

  // Past this many projects the one read longest ago is dropped: a parsed manifest of ten
  // thousand files holds a few megabytes.
  static constexpr std::size_t kMaxEntries = 16;

 private:
  using Key = std::pair<std::string, std::string>;
  struct Entry {
    std::string version;
    Parsed parsed;
    std::uint64_t last_used = 0;
  };
  mutable std::mutex mutex_;
  mutable std::uint64_t clock_ = 0;
  mutable std::map<Key, Entry, std::less<>> entries_;
};

// The manifest a read hands out: a copy, so a caller that edits it never changes the one kept.
[[nodiscard]] std::optional<model::CloudManifest> copy_of(const ManifestParseCache::Parsed& parsed);

// For the stores whose version of the manifest is one opaque word (a revision, a blob id):
// a copy of the manifest kept for exactly that version; none without a cache or a version.
[[nodiscard]] std::optional<model::CloudManifest> find_parsed_manifest(const ManifestParseCache* cache,
                                                                       std::string_view store,
                                                                       std::string_view project_key,
                                                                       const std::optional<std::string>& version);
// Keeps a copy of the manifest just parsed from that version; without a version the project's
// entry is dropped, as nothing can tell when it is still the store's.
void keep_parsed_manifest(ManifestParseCache* cache, std::string_view store, std::string_view project_key,
                          const std::optional<std::string>& version, const model::CloudManifest& manifest);

}  // namespace mq::provider
