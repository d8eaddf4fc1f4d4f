// marrowquill-invoke NAME ['JSON']: runs one command of the page's interface on the data
// folder of this user (or MARROWQUILL_DATA_DIR) and prints its answer as one line of JSON.
// Exit status 0 for a result, 1 for a rejection, 2 when the command could not be run at all.

#include "core/service/core_service_container.h"
#include "desktop/app/app_config_loader.h"
#include "desktop/app/data_folder_lock.h"
#include "desktop/commands/command_table.h"
#include "desktop/commands/headless_shell.h"
#include "desktop/commands/worker_pool.h"

#include <fmt/format.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>

namespace {

using namespace mq::desktop::commands;

constexpr int kRunFailed = 2;

int usage_failure(std::string_view message) {
  fmt::print(stderr, "marrowquill-invoke: {}\nusage: marrowquill-invoke NAME ['JSON']\n", message);
  return kRunFailed;
}

// A run that could not start for a reason of the machine, not of the command line.
int run_failure(std::string_view message) {
  fmt::print(stderr, "marrowquill-invoke: {}\n", message);
  return kRunFailed;
}

// Sends the invocation and waits for its one answer (an unknown name answers at once).
Answer invoke_and_wait(const CommandRegistry& registry, std::string_view name, Payload payload) {
  auto answered = std::make_shared<std::promise<Answer>>();
  auto future = answered->get_future();
  if (!registry.invoke(name, std::move(payload),
                       [answered](Answer answer) { answered->set_value(std::move(answer)); })) {
    return unknown_command_answer(name);
  }
  return future.get();
}

// The answer is out: what is left is the teardown of everything the command held (a pass over a
// large project holds tens of thousands of records: thousands of small frees), the threads and
// the memory, which the kernel takes back at once when the process ends. Once the command's
// task has ended (whatever it still did after answering, its writes included), the database is
// closed (its last commits made durable, as closing it always did) and the output is flushed;
// the process then ends without its destructors. The data folder's lock goes with the process.
[[noreturn]] void end_process(int status, WorkerPool& workers, mq::service::CoreServiceContainer& container) {
  workers.wait();
  (void)container.with_database([](mq::storage::Database& db) -> mq::VoidResult {
    db.close();
    return {};
  });
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

int run(std::string_view name, std::string_view payload_text) {
  auto payload = parse_payload(payload_text);
  if (!payload) return usage_failure(fmt::format("the arguments are not usable JSON: {}", payload.error()));
  // The same data folder, device id and private folders as the application itself.
  auto config = mq::desktop::load_app_config();
  if (!config) return run_failure(config.error().to_text());
  // Never beside the running application (or another runner) on the same folder: both would
  // sync the same projects at once.
  const auto data_folder_lock = mq::desktop::lock_data_folder(config->data_dir);
  if (!data_folder_lock) return run_failure(data_folder_lock.error().to_text());
  // One command and the process ends: no watcher (the application's watches stay its own), and
  // no parsed manifest kept for a later read.
  mq::service::CoreServiceParts parts;
  parts.watch_projects = false;
  parts.keep_parsed_manifests = false;
  auto container = mq::service::CoreServiceContainer::create(mq::service::CoreServiceConfig::from_app_config(*config),
                                                             std::move(parts));
  if (!container) return run_failure(container.error().to_text());

  WorkerPool workers;
  CommandRegistry registry({*std::move(container), std::make_shared<HeadlessShell>()}, workers.executor());
  if (auto registered = register_commands(registry); !registered) return run_failure(registered.error().to_text());

  const Answer answer = invoke_and_wait(registry, name, Payload::json(*std::move(payload)));
  fmt::print("{}\n", answer_text(answer));
  end_process(answer.ok ? 0 : 1, workers, registry.services().container);
}

// One command runs and the process ends: its few threads share one heap (what the container
// built at the start is free again for the command's worker), reserved at once and never given
// back. A pass over a large project touches tens of megabytes of it, and on a virtual machine a
// first touch of each 4 KiB page costs more than the work done in it: the heap asks for huge
// pages, as the allocator's own `glibc.malloc.hugetlb` setting would (the kernel grants them
// only where it is set to on request, and falls back to small pages).
void take_memory_in_large_steps() {
#if defined(__GLIBC__)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  (void)mallopt(M_ARENA_MAX, 1);
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 1 << 30);
  (void)mallopt(M_TOP_PAD, 256 << 20);
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  // Larger than what is left at the top, so the heap grows now by the pad, untouched (held
  // through a volatile so that the compiler keeps the pair).
  void* volatile grown = std::malloc(4 << 20);
  std::free(grown);
  const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = after & ~(kHugePage - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  take_memory_in_large_steps();
  if (argc < 2 || argc > 3) return usage_failure("expected a command name and at most one JSON argument");
  return run(argv[1], argc == 3 ? std::string_view(argv[2]) : std::string_view("{}"));
}
