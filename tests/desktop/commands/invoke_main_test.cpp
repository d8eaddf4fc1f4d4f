/*
 * Starts the built runner as a real child process and checks what its caller sees: the exit code,
 * the standard output and the data folder it leaves. run_invoke does the process work, and the
 * tests call it repeatedly on one folder, so state passes from run to run through the files there.
 * One test also takes the folder's lock in the test process itself, in the place of a running
 * application.
 */
#include "desktop/app/data_folder_lock.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace mq::testing {
namespace {

// exit_code is -1 when the run could not start or a signal ended the child, which no real exit
// status, 0 to 255, can equal.
struct RunOutcome {
  int exit_code = -1;
  std::string out;
};

// Runs the built runner with the data folder set and returns its exit code and standard
// output. A run that outlasts the failure deadline is killed.
RunOutcome run_invoke(const std::filesystem::path& data_dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited value is left out, because with two entries of one name the child could read
    // the wrong one.
    if (!std::string_view(*entry).starts_with("MARROWQUILL_DATA_DIR=")) environment.emplace_back(*entry);
  }
  environment.push_back("MARROWQUILL_DATA_DIR=" + data_dir.string());
  std::vector<std::string> argv = {MARROWQUILL_INVOKE_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The lists borrow the strings' buffers, so argv and environment must stay alive and unchanged
  // until the spawn. posix_spawn finds the end of each list by its null.
  const auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  auto argv_pointers = pointers(argv);
  auto env_pointers = pointers(environment);

  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, argv[0].c_str(), &actions, nullptr, argv_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go: while it is open, read never reports end of file
  // and the loop would run into the deadline.
  close(out[1]);
  RunOutcome outcome;
  // posix_spawn returns the error number itself, hence strerror(spawned). No child exists on this
  // path, so there is none to wait for.
  if (spawned != 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + failure_deadline();
  char buffer[4096];
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    // Recomputed in each round, so the deadline bounds the whole run and a slow trickle of output
    // cannot extend it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "the runner did not finish";
      kill(child, SIGKILL);
      break;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // Reaps the child on both ways out of the loop. After SIGKILL, WIFEXITED is false and the exit
  // code becomes -1.
  waitpid(child, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(InvokeRunner, AnswersOnOneLineWithTheExitCodeOfItsKind) {
  TempDir scratch;
  const auto data_dir = scratch.path() / "data";
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out;
  };
  // Exit code 0 goes with a result and 1 with a rejection, which is still printed as JSON. Code 2
  // goes with a payload that does not parse or with no command at all, and leaves the output
  // empty.
  const std::vector<Case> cases = {
      {{"list_projects"}, 0, "[]\n"},
      {{"get_network_state", "{}"}, 0, "\"online\"\n"},
      {{"List_projects", "{}"}, 1, "\"Command List_projects not found\"\n"},
      {{"get_project", "{}"},
       1,
       "\"invalid args `id` for command `get_project`: command get_project missing required key id\"\n"},
      {{"get_project", R"({"id":"nobody"})"},
       1,
       R"({"code":"NOT_FOUND","message":"Project not found with ID 'nobody'"})"
       "\n"},
      {{"list_projects", "{"}, 2, ""},
      {{}, 2, ""},
  };
  for (const Case& c : cases) {
    const RunOutcome outcome = run_invoke(data_dir, c.arguments);
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(outcome.exit_code, c.exit_code) << shown;
    EXPECT_EQ(outcome.out, c.out) << shown;
  }
  struct stat info {};
  ASSERT_EQ(stat(data_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "device_id"));
}

TEST(InvokeRunner, WhatOneRunStoresTheNextOneReads) {
  TempDir scratch;
  const auto project = scratch.path() / "project";
  std::filesystem::create_directories(project);
  const nlohmann::json payload = {{"localPath", project.string()}, {"syncPolicy", {{"type", "manual"}}}};
  const RunOutcome registered = run_invoke(scratch.path() / "data", {"register_project", payload.dump()});
  ASSERT_EQ(registered.exit_code, 0) << registered.out;
  const auto created = nlohmann::json::parse(registered.out);
  // The run closed its database before it ended, whatever else it left to the kernel: the last
  // commit is in the database file itself, no write-ahead log is left to recover.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "data" / "marrowquill.db-wal"));
  const RunOutcome listed = run_invoke(scratch.path() / "data", {"list_projects"});
  ASSERT_EQ(listed.exit_code, 0);
  // The record printed at registration must come back whole, as the only entry.
  EXPECT_EQ(nlohmann::json::parse(listed.out), nlohmann::json::array({created}));
  // The device keeps its id across runs.
  const RunOutcome first = run_invoke(scratch.path() / "data", {"get_app_config"});
  const RunOutcome second = run_invoke(scratch.path() / "data", {"get_app_config"});
  EXPECT_EQ(nlohmann::json::parse(first.out)["deviceId"], nlohmann::json::parse(second.out)["deviceId"]);
}

// A run ends with its one command, so it watches no project: setting the watches walked every
// project's tree before each command.
TEST(InvokeRunner, ARunWatchesNoProject) {
  TempDir scratch;
  const auto project = scratch.path() / "project";
  std::filesystem::create_directories(project / ".agents");
  const RunOutcome registered =
      run_invoke(scratch.path() / "data", {"register_project", nlohmann::json{{"localPath", project.string()}}.dump()});
  ASSERT_EQ(registered.exit_code, 0) << registered.out;

  const RunOutcome health = run_invoke(scratch.path() / "data", {"get_watcher_health"});
  ASSERT_EQ(health.exit_code, 0) << health.out;
  // The project is registered in this same folder, so the zero does not come from an empty project
  // list.
  EXPECT_EQ(nlohmann::json::parse(health.out)["watchedProjectsCount"], 0) << health.out;
}

// The running application holds its data folder: a runner beside it would sync the same
// projects at once, so it ends before it opens the database, and runs once the folder is free.
TEST(InvokeRunner, RefusesADataFolderTheRunningAppHolds) {
  TempDir scratch;
  const auto data_dir = scratch.path() / "data";
  ASSERT_EQ(run_invoke(data_dir, {"list_projects"}).exit_code, 0);
  // Removed so that its absence after the refused run means something: had that run opened the
  // database, the file would be back.
  std::filesystem::remove(data_dir / "marrowquill.db");
  {
    // held keeps the lock until this block closes, and the last run below succeeds only after that
    // release.
    auto held = desktop::lock_data_folder(data_dir);
    ASSERT_TRUE(held.has_value()) << held.error().to_text();
    const RunOutcome refused = run_invoke(data_dir, {"list_projects"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(std::filesystem::exists(data_dir / "marrowquill.db"));
  }
  const RunOutcome freed = run_invoke(data_dir, {"list_projects"});
  EXPECT_EQ(freed.exit_code, 0);
  EXPECT_EQ(freed.out, "[]\n");
}

}  // namespace
}  // namespace mq::testing
