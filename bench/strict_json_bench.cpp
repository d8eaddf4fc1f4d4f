// The strict JSON reader against nlohmann's own parser on the same texts: a manifest of
// 8,000 entries as the manifest writer produces it, and one object of 20,000 keys; and the
// manifest a push of one file writes, at 10,000 and 50,000 entries.
#include "core/model/cloud_manifest.h"
#include "core/util/strict_json.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using mq::model::CloudManifest;
using mq::model::ContextResourceType;
using mq::model::ManifestResource;

constexpr int kManifestEntries = 8'000;
constexpr int kObjectKeys = 20'000;

// Paths as one assistant's instruction files are named, a little longer than rules.
std::string instructions_path(int index) {
  return fmt::format(".github/instructions/area-{:04}/rule-{:05}.instructions.md", index % 97, index);
}

std::string manifest_text() {
  auto manifest = CloudManifest::create("bench-project", "Bench", "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b");
  if (!manifest) std::abort();
  const auto when = mq::util::now_utc();
  for (int i = 0; i < kManifestEntries; ++i) {
    const std::string path = fmt::format(".cursor/rules/area-{:04}/rule-{:05}.mdc", i % 97, i);
    auto resource = ManifestResource::create(path, ContextResourceType::of(ContextResourceType::Kind::Rule),
                                             fmt::format("sha256:{:064x}", i), 512 + i, when);
    if (!resource || !manifest->upsert_resource(std::move(*resource))) std::abort();
  }
  auto text = manifest->to_json_pretty();
  if (!text) std::abort();
  return std::move(*text);
}

std::string wide_object_text() {
  std::string text = "{";
  for (int i = 0; i < kObjectKeys; ++i) text += fmt::format("{}\"key-{:06}\":{}", i == 0 ? "" : ",", i, i);
  return text + "}";
}

const std::string& manifest() {
  static const std::string text = manifest_text();
  return text;
}

const std::string& wide_object() {
  static const std::string text = wide_object_text();
  return text;
}

template <const std::string& (*Text)()>
void BM_StrictJson(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto document = mq::util::parse_strict_json_document(text);
    if (!document) state.SkipWithError(document.error().c_str());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <const std::string& (*Text)()>
void BM_NlohmannJson(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The whole read a sync does: strict parse plus the record reader.
void BM_ManifestFromJson(benchmark::State& state) {
  const std::string& text = manifest();
  for (auto _ : state) {
    auto read = CloudManifest::from_json(text);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A manifest of `entries` as pushes leave it: each entry names the manifest its version was
// decided on.
CloudManifest pushed_manifest(int entries) {
  auto manifest = CloudManifest::create("bench-project", "Bench", "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b");
  if (!manifest) std::abort();
  std::vector<ManifestResource> resources;
  resources.reserve(entries);
  const auto when = mq::util::now_utc();
  for (int i = 0; i < entries; ++i) {
    auto resource =
        ManifestResource::create(instructions_path(i), ContextResourceType::of(ContextResourceType::Kind::Rule),
                                 fmt::format("sha256:{:064x}", i), 512 + i, when);
    if (!resource) std::abort();
    resource->based_on = "0123456789abcdef";
    resources.push_back(std::move(*resource));
  }
  if (!manifest->upsert_resources(std::move(resources))) std::abort();
  return std::move(*manifest);
}

// What a push of one changed file does to the manifest it read: the file's entry replaced and
// the whole text written ("text_mb" its size).
void BM_ManifestPushText(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const CloudManifest read = pushed_manifest(entries);
  std::size_t text_bytes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<CloudManifest> manifest(read);
    auto changed = ManifestResource::create(instructions_path(round % entries),
                                            ContextResourceType::of(ContextResourceType::Kind::Rule),
                                            fmt::format("sha256:{:064x}", entries + round), 600, mq::util::now_utc());
    ++round;
    state.ResumeTiming();
    if (!changed || !manifest->upsert_resources({std::move(*changed)})) return state.SkipWithError("upsert failed");
    auto written = manifest->to_json_pretty();
    if (!written) return state.SkipWithError(written.error().message.c_str());
    std::optional<std::string> text(std::move(*written));
    text_bytes = text->size();
    benchmark::DoNotOptimize(text);
    state.PauseTiming();
    text.reset();
    manifest.reset();
    state.ResumeTiming();
  }
  state.counters["text_mb"] = static_cast<double>(text_bytes) / 1e6;
}

BENCHMARK(BM_StrictJson<manifest>)->Name("StrictJson/manifest_8000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJson<manifest>)->Name("NlohmannJson/manifest_8000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestFromJson)->Name("CloudManifestFromJson/manifest_8000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictJson<wide_object>)->Name("StrictJson/object_20000_keys")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJson<wide_object>)->Name("NlohmannJson/object_20000_keys")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK(BM_ManifestPushText)
    ->Name("ManifestPushText")
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
