// The road every new user takes, in the real window against the loopback fake of GitHub: the
// first-run wizard (token sign-in, a new context repository, a first project), the first
// synchronisation, a restart without the wizard; then the explorer's edit, save and push, and a
// change another device pushed coming in through the review or straight onto the disk.

#include "app_instance.h"
#include "page_scripts.h"
#include "tests/desktop/commands/store_command_harness.h"
#include "x11_windows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] ::testing::Environment* const kRoadSecretService =
    ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

constexpr std::string_view kRoadOwner = FakeGitHub::kLogin;
constexpr std::string_view kRoadRepository = "marrowquill-context";
constexpr std::string_view kRoadOrigin = "https://github.com/octo-user/road-notes.git";
constexpr std::string_view kRoadAgentsText = "# Agents\n\nRun the tests before every commit.\n";

// WebDriver's key codes: Control, held until the end of the call, and S.
constexpr std::string_view kCtrlS = "\uE009s";

// What the store's "main" holds now (path -> bytes), nothing before the first commit.
std::map<std::string, std::string> store_files(const FakeGitHub& github) {
  const auto head = github.head(kRoadOwner, kRoadRepository);
  if (!head) return {};
  return github.files_at(kRoadOwner, kRoadRepository, *head);
}

// The bytes a store path holds, empty when it holds none. The store keeps a project's files
// under a folder of its own, so the path is matched by its end.
std::string stored_text(const FakeGitHub& github, std::string_view file_name) {
  for (const auto& [path, content] : store_files(github)) {
    if (path == file_name || path.ends_with(fmt::format("/{}", file_name))) return content;
  }
  return {};
}

// The requests of one method whose path holds the fragment.
std::size_t count_requests(const FakeGitHub& github, std::string_view method, std::string_view fragment) {
  const auto requests = github.requests();
  return static_cast<std::size_t>(std::ranges::count_if(requests, [&](const RecordedRequest& request) {
    return request.method == method && request.path.find(fragment) != std::string::npos;
  }));
}

// What the explorer's viewer shows of the file: the editor's text in Edit mode, else the
// rendered text.
constexpr const char* kViewerTextScript = R"js(
  const editor = document.querySelector("textarea[aria-label='File contents']");
  if (editor !== null) return editor.value;
  const viewer = document.querySelector('.mq-viewer');
  return viewer === null ? '' : viewer.innerText;
)js";

// The contrast ratio of the element's text colour to its background colour (both opaque), from
// 1 to 21: small text is readable from 4.5 on.
constexpr const char* kContrastScript = R"js(
  const style = getComputedStyle(document.querySelector(arguments[0]));
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((part) => {
      const value = Number(part) / 255;
      return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(style.color), luminance(style.backgroundColor)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
)js";

bool viewer_shows(AppInstance& app, const std::string& text) {
  std::string seen;
  const bool shown = wait_until([&] {
    seen = app.script(kViewerTextScript).get<std::string>();
    return seen.find(text) != std::string::npos;
  });
  if (!shown) ADD_FAILURE() << "the viewer shows " << seen;
  return shown;
}

std::string read_text(const fs::path& file) {
  return CommandDevice::read_file(file);
}

class MainRoadTest : public ::testing::Test {
 protected:
  MainRoadTest() : project_(scratch_.path() / "road-notes") {
    CommandDevice::write_file(project_ / "AGENTS.md", kRoadAgentsText);
    CommandDevice::make_git_clone(project_, kRoadOrigin);
  }

  AppInstance::Options options() const {
    return {scratch_.path() / "data",
            {"MARROWQUILL_GITHUB_API_BASE=" + stores_.github.base_url(),
             "MARROWQUILL_GITHUB_WEB_BASE=" + stores_.github.base_url()}};
  }

  // The four steps of the wizard as a user walks them: the given colour mode ("Dark", "Light"
  // or "System") and top tabs, a personal token, a new repository, the project folder, launch;
  // with a screenshot of each step whose name begins with `shots`, unless that is empty.
  void walk_wizard(AppInstance& app, std::string_view color_mode, const std::string& shots = {}) {
    walk_wizard_to_launch(app, color_mode, shots);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app.wait_gone(css(".mq-wiz-overlay")));
    app.expect_nothing_blurred("the wizard");
  }

  // The wizard up to the click on its last button; `at_storage` looks at the storage step once
  // the repository's name is typed, or, on an account that holds that repository already (where
  // the step selects it instead of offering to create it), once signed in.
  void walk_wizard_to_launch(AppInstance& app, std::string_view color_mode, const std::string& shots,
                             const std::function<void()>& at_storage = {}, bool names_new_repository = true) {
    const auto shot = [&](const std::string& name) {
      if (!shots.empty()) app.screenshot(shots + name);
    };
    ASSERT_TRUE(app.wait_for_text(css(".mq-wiz-dialog"), "Welcome to Marrowquill"));
    app.click({"xpath", fmt::format("//*[@aria-label='Color Mode']/button[normalize-space(.)='{}']", color_mode)});
    // The headless desktop asks for the light theme, so the system's choice shows light.
    const std::string shown = color_mode == "Dark" ? "dark" : "light";
    ASSERT_TRUE(wait_until([&] { return app.theme() == shown; })) << color_mode << " shows " << app.theme();
    app.click(css("[aria-label='Navigation Style'] button:nth-child(2)"));
    shot("1-welcome");
    app.click(button("Continue to Storage Setup"));

    ASSERT_TRUE(app.wait_for_text(css(".mq-wiz-dialog"), "Choose Your Storage Provider"));
    app.click(button("Personal Access Token"));
    app.type(css("input[aria-label='GitHub Personal Access Token']"), std::string(FakeGitHub::kToken));
    app.click(button("Connect Token"));
    ASSERT_TRUE(app.wait_for_text(css(".mq-wiz-connected"), "Connected as @" + std::string(FakeGitHub::kLogin)));
    if (names_new_repository) app.type(css("input[aria-label='Repository name']"), std::string(kRoadRepository));
    if (at_storage) at_storage();
    if (HasFatalFailure()) return;
    shot("2-storage-signed-in");
    app.click(button("Continue to Project Setup"));

    ASSERT_TRUE(app.wait_for_text(css(".mq-wiz-dialog"), "Track Your First Project"));
    app.type(css("#mq-wiz-project-path"), project_.string());
    shot("3-project");
    app.click(button("Review & Launch"));

    ASSERT_TRUE(app.wait_for_text(css(".mq-wiz-dialog"), "Setup Complete"));
    ASSERT_TRUE(app.wait_for_text(css(".mq-wiz-overview"), project_.string()));
    shot("4-launch");
    app.click(button("Launch Context Explorer"));
  }

  // The explorer of the project with AGENTS.md selected.
  void open_agents_file(AppInstance& app) {
    ASSERT_TRUE(app.wait_for_text(css(".mq-explorer__name"), "road-notes"));
    app.click(with_text("*[@role='treeitem']", "AGENTS.md"));
    ASSERT_TRUE(app.wait_for_text(css(".mq-viewer__name"), "AGENTS.md"));
  }

  // The project's id as the application registered it.
  std::string project_id(AppInstance& app) {
    const Json projects = app.invoke("list_projects");
    EXPECT_EQ(projects.at("ok"), true) << projects.dump();
    for (const auto& project : projects.at("value")) {
      if (project.value("localPath", Json(nullptr)) == project_.string()) return project.at("id").get<std::string>();
    }
    ADD_FAILURE() << "the project is not registered: " << projects.dump();
    return {};
  }

  // The file's state in the application's own sync state, "" when it lists none.
  std::string file_status(AppInstance& app, const std::string& project, std::string_view path) {
    const Json state = app.invoke("get_canonical_sync_state", {{"projectId", project}});
    if (state.at("ok") != true) return fmt::format("<{}>", state.dump());
    for (const auto& item : state.at("value").at("items")) {
      if (item.at("relativePath") == path) return item.at("status").get<std::string>();
    }
    return {};
  }

  // Waits until the inspector's badge of the open file reads exactly `label`.
  bool badge_reads(AppInstance& app, const std::string& label) {
    if (!app.exists(button("Hide Details"))) app.click(button("Show Details"));
    return app.wait_for_exact_text(css(".mq-badge--status"), label);
  }

  TempDir scratch_;
  LoopbackStores stores_;
  fs::path project_;
};

TEST_F(MainRoadTest, TheWizardSignsInCreatesTheRepositoryAndTheFirstProjectSyncsAndStaysSetUpAfterARestart) {
  AppInstance app(options());
  // Shift+Tab from the keyboard (X names it ISO_Left_Tab) wraps inside the wizard to its last
  // button, so Enter goes on to the next step instead of skipping the wizard.
  ASSERT_TRUE(app.wait_for_text(css(".mq-wiz-dialog"), "Welcome to Marrowquill"));
  app.press_keys_in_window("Shift_L+Tab");
  EXPECT_TRUE(app.wait_for_focus("button Continue to Storage Setup →"));
  app.press_keys_in_window("Return");
  ASSERT_TRUE(app.wait_for_text(css(".mq-wiz-dialog"), "Choose Your Storage Provider"));
  app.click(button("← Back"));
  walk_wizard(app, "Dark", "window-road-");
  if (HasFatalFailure()) return;
  // The explorer the wizard launched holds the focus on its file, not on the page's body.
  EXPECT_TRUE(app.wait_for_focus("treeitem AGENTS.md"));

  // The wizard's project arrives in the store: one commit of the application's with the file
  // and the manifest that lists it.
  ASSERT_TRUE(wait_until([&] { return stored_text(stores_.github, "AGENTS.md") == kRoadAgentsText; }))
      << "the store holds " << ::testing::PrintToString(store_files(stores_.github));
  const auto files = store_files(stores_.github);
  EXPECT_TRUE(std::ranges::any_of(files, [](const auto& entry) { return entry.first.ends_with("manifest.json"); }))
      << ::testing::PrintToString(files);
  EXPECT_EQ(count_requests(stores_.github, "POST", "/git/commits"), 1u);

  // The explorer shows the file as synchronised, and the application's own state agrees.
  open_agents_file(app);
  if (HasFatalFailure()) return;
  const std::string project = project_id(app);
  ASSERT_TRUE(wait_until([&] { return file_status(app, project, "AGENTS.md") == "synced"; }))
      << file_status(app, project, "AGENTS.md");
  if (!app.exists(button("Hide Details"))) app.click(button("Show Details"));
  ASSERT_TRUE(app.wait_for_text(css(".mq-badge--status"), "Synced"));
  app.script("document.querySelector('.mq-badge--status').scrollIntoView({ block: 'center' }); return true;");
  app.screenshot("window-road-5-explorer-synced");

  // The pause menu answers the keyboard: Down opens it at its first choice and moves on.
  app.script("document.querySelector(\"[aria-haspopup='menu']\").focus(); return true;");
  app.press_keys_in_window("Down");
  EXPECT_TRUE(app.wait_for_focus("menuitem Pause for 15 minutes"));
  app.press_keys_in_window("Down");
  app.press_keys_in_window("Return");
  EXPECT_TRUE(app.wait_for_page_text("Synchronization paused for 60 minutes"));
  // The keyboard goes on from the control that took the menu's place, not from the page body.
  EXPECT_TRUE(app.wait_for_focus("button Resume Sync"));

  // After a restart the wizard stays away: the onboarding is recorded as done and the page's
  // own preferences are still there.
  EXPECT_EQ(app.restart(), 0);
  const Json version = app.invoke("get_onboarding_version");
  EXPECT_EQ(version, (Json{{"ok", true}, {"value", 1}}));
  EXPECT_EQ(app.script("return localStorage.getItem('marrowquill_nav_layout')"), "top");
  EXPECT_EQ(app.script("return localStorage.getItem('marrowquill-theme')"), "dark");
  EXPECT_FALSE(app.exists(css(".mq-wiz-overlay")));
  app.screenshot("window-road-6-after-restart");
  EXPECT_EQ(app.quit(), 0);
}

// A second machine on the same repository: signed in with its own database, the workspace the
// application pushed discovered and bound to a clone of its own, synchronised once.
struct OtherDevice {
  explicit OtherDevice(LoopbackStores& stores) : device(stores) {
    const std::string connection = device.sign_in_github();
    (void)device.result(
        "select_github_repository",
        {{"connectionId", connection}, {"repoFullName", fmt::format("{}/{}", kRoadOwner, kRoadRepository)}});
    for (const auto& project : device.result("discover_remote_workspaces", {{"connectionId", connection}})) {
      if (project.value("canonicalIdentity", cmd::Json(nullptr)) == "github.com/octo-user/road-notes") {
        project_id = project.at("id").get<std::string>();
      }
    }
    EXPECT_FALSE(project_id.empty());
    folder = device.make_folder("clone");
    CommandDevice::make_git_clone(folder, kRoadOrigin);
    (void)device.result("bind_local_folder", {{"projectId", project_id}, {"localPath", folder.string()}});
    (void)device.result("set_project_ingest_policy", {{"projectId", project_id}, {"ingestPolicy", "ApplyToLocal"}});
    const cmd::Json pulled = device.result("sync_project_from_remote", {{"projectId", project_id}});
    EXPECT_EQ(pulled.value("status", ""), "success") << pulled.dump();
  }

  // Writes the file in its clone and pushes it.
  void push(std::string_view text) {
    CommandDevice::write_file(folder / "AGENTS.md", text);
    const cmd::Json pushed = device.result("sync_project_to_remote", {{"projectId", project_id}});
    EXPECT_EQ(pushed.value("status", ""), "success") << pushed.dump();
  }

  CommandDevice device;
  std::string project_id;
  fs::path folder;
};

TEST_F(MainRoadTest, AnEditSavedWithCtrlSIsPushedAndAnotherDevicesChangeComesInThroughTheReviewOrStraightOnDisk) {
  AppInstance app(options());
  // The explorer is seen in the light theme here, in the dark one in the first test.
  walk_wizard(app, "Light");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return stored_text(stores_.github, "AGENTS.md") == kRoadAgentsText; }));
  open_agents_file(app);
  if (HasFatalFailure()) return;
  const std::string project = project_id(app);

  // Edit, Ctrl+S, Sync to Remote: the store receives the new text. Edit puts the focus on it.
  app.click(css(".mq-viewer [aria-label='View mode'] button:last-child"));
  const Locator editor = css("textarea[aria-label='File contents']");
  EXPECT_TRUE(app.wait_for_focus("textarea File contents"));
  const std::string edited = std::string(kRoadAgentsText) + "Keep every commit small.\n";
  app.type(editor, edited);
  ASSERT_TRUE(app.wait_for_text(css(".mq-viewer__unsaved"), "Unsaved Changes"));
  app.screenshot("window-explorer-1-unsaved");
  app.press(editor, std::string(kCtrlS));
  ASSERT_TRUE(app.wait_gone(css(".mq-viewer__unsaved")));
  EXPECT_EQ(read_text(project_ / "AGENTS.md"), edited);
  app.click(button("Sync to Remote"));
  ASSERT_TRUE(wait_until([&] { return stored_text(stores_.github, "AGENTS.md") == edited; }))
      << ::testing::PrintToString(store_files(stores_.github));
  // The picture shows the push done and the file read again after it.
  EXPECT_TRUE(app.wait_for_text(css(".mq-explorer__banners"), "✓ Successfully synced"));
  EXPECT_TRUE(viewer_shows(app, "Keep every commit small."));
  app.screenshot("window-explorer-2-pushed");

  // Another device changes the file. On the prompt-always policy, Sync from Remote leaves the
  // file alone and opens the review; applying it brings the text in.
  OtherDevice other(stores_);
  ASSERT_EQ(read_text(other.folder / "AGENTS.md"), edited);
  const std::string from_other = edited + "Written on the second machine.\n";
  other.push(from_other);
  ASSERT_EQ(stored_text(stores_.github, "AGENTS.md"), from_other);
  const Json prompt =
      app.invoke("set_project_ingest_policy", {{"projectId", project}, {"ingestPolicy", "PromptAlways"}});
  ASSERT_EQ(prompt.at("ok"), true) << prompt.dump();
  app.click(button("Sync from Remote"));
  ASSERT_TRUE(app.wait_for_text(css(".mq-review-modal"), "Incoming Remote Changes"));
  EXPECT_TRUE(app.wait_for_text(css(".mq-incoming__files"), "AGENTS.md"));
  EXPECT_EQ(read_text(project_ / "AGENTS.md"), edited) << "nothing is written before the review is applied";
  app.screenshot("window-explorer-3-incoming-review");
  app.click(button("Apply Selection"));
  ASSERT_TRUE(app.wait_gone(css(".mq-review-modal")));
  app.expect_nothing_blurred("the incoming review");
  ASSERT_TRUE(wait_until([&] { return read_text(project_ / "AGENTS.md") == from_other; }));
  EXPECT_TRUE(viewer_shows(app, "Written on the second machine."));
  // The applied file is synchronised, and the inspector says so as the backend does.
  EXPECT_EQ(file_status(app, project, "AGENTS.md"), "synced");
  EXPECT_TRUE(badge_reads(app, "Synced"));

  // On the apply-to-local policy the next change lands on disk and in the viewer directly.
  // The explorer reads the policy with the project, so the application starts again; on the
  // manual schedule, so that the pull is the button's and not the scheduler's first run.
  const Json apply =
      app.invoke("set_project_ingest_policy", {{"projectId", project}, {"ingestPolicy", "ApplyToLocal"}});
  ASSERT_EQ(apply.at("ok"), true) << apply.dump();
  const Json manual =
      app.invoke("set_project_sync_policy", {{"projectId", project}, {"syncPolicy", {{"type", "manual"}}}});
  ASSERT_EQ(manual.at("ok"), true) << manual.dump();
  const std::string second = from_other + "And once more from there.\n";
  other.push(second);
  EXPECT_EQ(app.restart(), 0);
  app.click(button("Context Explorer"));
  open_agents_file(app);
  if (HasFatalFailure()) return;
  app.click(button("Sync from Remote"));
  ASSERT_TRUE(app.wait_for_text(css(".mq-explorer__banners"), "✓ "));
  EXPECT_EQ(read_text(project_ / "AGENTS.md"), second);
  EXPECT_TRUE(viewer_shows(app, "And once more from there."));
  EXPECT_FALSE(app.exists(css(".mq-review-modal")));
  EXPECT_EQ(file_status(app, project, "AGENTS.md"), "synced");
  app.screenshot("window-explorer-4-applied");
}

// What the application says of a file over the size limit and of an edit not yet synchronised,
// where the user reads it: the warning in the explorer's notice, on the project's card and in
// the activity; the file's badge "Modified locally" from the save until the sync.
TEST_F(MainRoadTest, AFileTooLargeIsNamedOnScreenAndAnEditReadsModifiedLocallyUntilTheSync) {
  CommandDevice::write_file(project_ / "CLAUDE.md", std::string(3 * 1024 * 1024, 'x'));
  AppInstance app(options());
  // The wizard leaves the colour mode to the desktop's choice, so the views are seen in light.
  walk_wizard(app, "System");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return stored_text(stores_.github, "AGENTS.md") == kRoadAgentsText; }));
  EXPECT_EQ(stored_text(stores_.github, "CLAUDE.md"), "");
  open_agents_file(app);
  if (HasFatalFailure()) return;
  const std::string project = project_id(app);
  // On the manual schedule only the button synchronises, so the badge is seen before it does.
  const Json manual =
      app.invoke("set_project_sync_policy", {{"projectId", project}, {"syncPolicy", {{"type", "manual"}}}});
  ASSERT_EQ(manual.at("ok"), true) << manual.dump();
  // The pill's title says that the file is not synchronised.
  EXPECT_TRUE(app.wait_for_text(with_text("*[@role='treeitem']", "CLAUDE.md"), "Too large"));
  EXPECT_TRUE(app.exists(css("[role='treeitem'] .mq-pill[title^='Not synced']")));
  // Beside a short name the pill has the room for its words, and shows them, readable on its colour.
  EXPECT_EQ(app.script(R"js(
    const pill = document.querySelector("[role='treeitem'] .mq-pill").getBoundingClientRect();
    const words = document.querySelector("[role='treeitem'] .mq-pill__text").getBoundingClientRect();
    return words.top >= pill.top && words.bottom <= pill.bottom && words.right <= pill.right;
  )js"),
            true);
  EXPECT_GE(app.script(kContrastScript, Json::array({"[role='treeitem'] .mq-pill"})).get<double>(), 4.5);

  ASSERT_TRUE(badge_reads(app, "Synced"));
  app.click(css(".mq-viewer [aria-label='View mode'] button:last-child"));
  const Locator editor = css("textarea[aria-label='File contents']");
  const std::string edited = std::string(kRoadAgentsText) + "Edited before a sync.\n";
  app.type(editor, edited);
  app.press(editor, std::string(kCtrlS));
  ASSERT_TRUE(app.wait_gone(css(".mq-viewer__unsaved")));
  EXPECT_TRUE(badge_reads(app, "Modified locally"));
  app.screenshot("window-truth-1-modified-locally");

  const std::string said = "1 file not synced: CLAUDE.md is 3.0 MiB (limit 2 MiB)";
  app.click(button("Sync to Remote"));
  EXPECT_TRUE(app.wait_for_text(css(".mq-explorer__banners"), said));
  ASSERT_TRUE(wait_until([&] { return stored_text(stores_.github, "AGENTS.md") == edited; }));
  EXPECT_TRUE(badge_reads(app, "Synced"));
  EXPECT_EQ(stored_text(stores_.github, "CLAUDE.md"), "");

  app.click(button("Dashboard"));
  EXPECT_TRUE(app.wait_for_text(css("article[aria-label='road-notes']"), said));
  EXPECT_TRUE(app.wait_for_text(css("article[aria-label='road-notes'] .mq-sync-badge"), "1 File Not Synced"));
  EXPECT_TRUE(app.wait_for_text(css(".mq-dash-activity"), said));
  app.screenshot("window-truth-2-dashboard-not-synced");
  EXPECT_EQ(app.quit(), 0);
}

// A second machine whose wizard meets the repository the first one made: the storage step says
// it will link that repository, and the finish links it without asking for a second one. Its
// clone holds none of the five context files yet: the explorer says they wait in the store for
// the review, which brings them onto the disk, synchronised, as the inspector then says.
TEST_F(MainRoadTest, ASecondDevicesWizardLinksTheRepositoryTheFirstOneMadeAndItsFilesWaitForTheReview) {
  const std::map<std::string, std::string> shared = {
      {"AGENTS.md", std::string(kRoadAgentsText)},
      {"CLAUDE.md", "Be brief.\n"},
      {"GEMINI.md", "Answer in English.\n"},
      {".cursor/rules/style.mdc", "Prefer small functions.\n"},
      {".agents/skills/review.md", "Review every change twice.\n"},
  };
  {
    CommandDevice first(stores_);
    const fs::path folder = first.make_folder("first-clone", shared);
    CommandDevice::make_git_clone(folder, kRoadOrigin);
    const std::string project =
        first.result("register_project", {{"localPath", folder.string()}})["id"].get<std::string>();
    const std::string connection = first.sign_in_github();
    (void)first.result("create_github_context_repository", {{"connectionId", connection}});
    const cmd::Json pushed = first.result("sync_project_to_remote", {{"projectId", project}});
    ASSERT_EQ(pushed.value("status", ""), "success") << pushed.dump();
  }
  for (const auto& [path, content] : shared) ASSERT_EQ(stored_text(stores_.github, path), content) << path;
  ASSERT_EQ(count_requests(stores_.github, "POST", "/user/repos"), 1u);
  fs::remove(project_ / "AGENTS.md");

  AppInstance app(options());
  const std::string full_name = fmt::format("{}/{}", kRoadOwner, kRoadRepository);
  // Its wizard is seen in the light theme (the first machine's, in the first test, in the dark).
  // The account holds the repository of the name the step proposes: it shows that repository
  // selected, to be linked, never "Create New Repo" beside a promise to link it.
  walk_wizard_to_launch(
      app, "Light", "window-second-device-wizard-",
      [&] {
        EXPECT_TRUE(app.wait_for_text(css(".mq-wiz-dialog"),
                                      "Your AI context will be linked to " + full_name + " upon setup completion"));
        EXPECT_TRUE(app.exists(with_text("button[@aria-pressed='true']", "Select Existing Repo")));
        EXPECT_FALSE(app.exists(with_text("button[@aria-pressed='true']", "Create New Repo")));
        EXPECT_FALSE(app.exists(with_text("p", "will be created and linked")));
      },
      false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app.wait_gone(css(".mq-wiz-overlay")));
  app.expect_nothing_blurred("the wizard");

  const Json active = app.invoke("get_active_storage_connection");
  ASSERT_EQ(active.at("ok"), true) << active.dump();
  EXPECT_EQ(active.at("value").value("destinationPath", Json(nullptr)), full_name);
  EXPECT_EQ(count_requests(stores_.github, "POST", "/user/repos"), 1u) << "the first device's creation alone";

  // Where the files would be, the explorer says that they wait, and how many.
  ASSERT_TRUE(app.wait_for_text(css(".mq-explorer__name"), "road-notes"));
  const Locator waiting = with_text("*[@role='alert']", "5 files in the store wait for your review");
  app.element(waiting);
  EXPECT_FALSE(app.exists(with_text("*", "No AI context files detected in project.")));
  // With no file in the tree to take it, the focus is on the review that brings the files in.
  EXPECT_TRUE(app.wait_for_focus("button Review Incoming Changes"));
  app.screenshot("window-second-device-2-waiting");
  app.click(button("Review Incoming Changes"));
  ASSERT_TRUE(app.wait_for_text(css(".mq-review-modal"), "Files Affected (5 files)"));
  app.click(button("Apply Selection"));
  ASSERT_TRUE(app.wait_gone(css(".mq-review-modal")));
  for (const auto& [path, content] : shared) EXPECT_EQ(read_text(project_ / path), content) << path;
  EXPECT_TRUE(app.wait_gone(waiting));

  // Applied, every file is synchronised, and the inspector says so as the backend does, also
  // once the explorer is opened again.
  const std::string project = project_id(app);
  for (const auto& [path, content] : shared) EXPECT_EQ(file_status(app, project, path), "synced") << path;
  open_agents_file(app);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(badge_reads(app, "Synced"));
  app.script("document.querySelector('.mq-badge--status').scrollIntoView({ block: 'center' }); return true;");
  app.screenshot("window-second-device-3-applied");
  app.click(button("Dashboard"));
  app.click(button("Context Explorer"));
  open_agents_file(app);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(badge_reads(app, "Synced"));
  EXPECT_FALSE(app.exists(css(".mq-alert--error"))) << "no error is left on screen";
  EXPECT_EQ(app.quit(), 0);
}

// Unsaved text in the explorer's editor and the ways out of it: the main navigation and the
// window's close (as a window manager asks for it) both ask first; Keep Editing keeps the text
// and the window; Save from the close's question writes the file, and the application, which
// has no tray here, then ends after its exit flush.
TEST_F(MainRoadTest, LeavingUnsavedTextThroughTheNavigationOrTheWindowsCloseAsksFirst) {
  AppInstance app(options());
  walk_wizard(app, "Dark");
  if (HasFatalFailure()) return;
  open_agents_file(app);
  if (HasFatalFailure()) return;
  app.click(css(".mq-viewer [aria-label='View mode'] button:last-child"));
  const Locator editor = css("textarea[aria-label='File contents']");
  const std::string edited = std::string(kRoadAgentsText) + "Not saved yet.\n";
  app.type(editor, edited);
  ASSERT_TRUE(app.wait_for_text(css(".mq-viewer__unsaved"), "Unsaved Changes"));
  const Locator question = with_text("*[@role='dialog']", "Do you want to save your modifications");
  const auto keep_editing = [&] {
    app.click(button("Keep Editing"));
    ASSERT_TRUE(app.wait_gone(question));
    app.expect_nothing_blurred("the unsaved-text question");
    EXPECT_EQ(app.script(kViewerTextScript), edited);
    EXPECT_EQ(read_text(project_ / "AGENTS.md"), kRoadAgentsText);
  };

  app.click(button("Dashboard"));
  ASSERT_TRUE(app.wait_for_page_text("Do you want to save your modifications"));
  app.screenshot("window-unsaved-1-navigation");
  keep_editing();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(app.exists(css(".mq-viewer__unsaved"))) << "still in the explorer";

  X11Windows x11;
  std::optional<XWindowId> window;
  ASSERT_TRUE(wait_until([&] { return (window = x11.find("Marrowquill")).has_value() && x11.is_mapped(*window); }));
  x11.request_close(*window);
  ASSERT_TRUE(app.wait_for_page_text("Do you want to save your modifications"));
  EXPECT_TRUE(x11.is_mapped(*window)) << "the window stays while the question is open";
  app.screenshot("window-unsaved-2-close");
  keep_editing();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(x11.is_mapped(*window));
  EXPECT_FALSE(app.exit_status().has_value());

  x11.request_close(*window);
  ASSERT_TRUE(app.wait_for_page_text("Do you want to save your modifications"));
  // The application ends once the file is saved, so the click's own answer may be lost with
  // it: one click, on the dialog at rest.
  const std::string save = app.element(button("Save Changes"));
  ASSERT_TRUE(wait_until([&] { return app.script(kPageAtRestScript) == true; }));
  try {
    app.driver().click(save);
  } catch (const std::exception&) {
  }
  ASSERT_TRUE(wait_until([&] { return app.exit_status().has_value(); })) << "the close goes on after the save";
  EXPECT_EQ(app.exit_status(), 0);
  EXPECT_EQ(read_text(project_ / "AGENTS.md"), edited);
}

}  // namespace
}  // namespace mq::testing
