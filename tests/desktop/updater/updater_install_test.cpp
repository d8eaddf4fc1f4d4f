/*
 * Runs the whole update, from check() to download_and_install(), against a scratch AppImage that
 * the APPIMAGE variable names. An UpdateServer supplies feed and package, InstalledAppImage the
 * file to be replaced, and RecordedDownload collects the progress events. The tests hold the
 * updater to one rule: the AppImage is swapped for a whole, verified package or stays as it was,
 * with no stray file beside it. An install needs an offer id from an earlier check() of the same
 * Updater, so the tests call the two in that order.
 */
#include "desktop/updater/updater.h"

#include "support/result_assertions.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "tests/desktop/updater/update_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using desktop::updater::DownloadEvent;
using desktop::updater::Updater;

// What the AppImage holds before an update; finding it afterwards proves that nothing was
// installed.
constexpr std::string_view kOldProgram = "old program";

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The bytes take
// any value, zero included, which would expose handling of the package as text.
std::string random_program(size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// A file that cannot be opened reads as empty, so callers compare with content that is not empty.
std::string installed_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Does not follow a symbolic link, so a link put in the file's place would show its own
// permissions.
fs::perms permissions_of(const fs::path& path) {
  return fs::symlink_status(path).permissions();
}

// A scratch folder holding the running AppImage, which APPIMAGE names.
class InstalledAppImage {
 public:
  InstalledAppImage() {
    // These flags add up to 0755, the mode the first test expects to find again on the new file.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    environment_.set("APPIMAGE", path_.string());
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] const fs::path& folder() const { return folder_.path(); }
  [[nodiscard]] std::string content() const { return folder_.read("Marrowquill.AppImage"); }
  ScopedEnvironment& environment() { return environment_; }

 private:
  TempDir folder_;
  // Must stay declared after folder_: members are initialised in the order of declaration, and
  // this one writes into that folder.
  fs::path path_ = folder_.write("Marrowquill.AppImage", kOldProgram);
  ScopedEnvironment environment_;
};

struct RecordedDownload {
  std::vector<DownloadEvent> events;
  desktop::updater::DownloadProgress recorder() {
    // Captures this object by address, so it must stay alive and in place while the download runs.
    return [this](const DownloadEvent& event) { events.push_back(event); };
  }
  [[nodiscard]] size_t progress_bytes() const {
    size_t total = 0;
    // Started and Finished carry a chunk length of 0, so the sum is that of the pieces.
    for (const auto& event : events) total += event.chunk_length;
    return total;
  }
};

TEST(UpdaterInstall, ReplacesTheAppImageWithTheVerifiedPackage) {
  UpdateServer server;
  // Large enough, at 716800 bytes, to arrive in more than one read, while the checks below hold
  // for any number of pieces.
  const std::string package = random_program(700 * 1024);
  server.publish(package);
  InstalledAppImage appimage;
  Updater updater(server.settings());
  const auto offer = ASSERT_OK(updater.check());
  ASSERT_TRUE(offer.has_value());

  RecordedDownload download;
  ASSERT_OK(updater.download_and_install(offer->rid, download.recorder()));

  EXPECT_EQ(appimage.content(), package);
  // The new file must take over the old one's mode; without the execute bits the program could not
  // be started again.
  EXPECT_EQ(permissions_of(appimage.path()), fs::perms(0755));
  // The hidden file used during the download must be gone once it has become the AppImage.
  EXPECT_EQ(folder_entries(appimage.folder()), std::vector<std::string>{"Marrowquill.AppImage"});
  // Started with the announced length, the pieces, then Finished.
  ASSERT_GE(download.events.size(), 3u);
  // The length announced to the caller is the package size, known before the first piece arrives.
  EXPECT_EQ(download.events.front(), (DownloadEvent{DownloadEvent::Kind::Started, package.size(), 0}));
  EXPECT_EQ(download.events.back(), (DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0}));
  for (size_t i = 1; i + 1 < download.events.size(); ++i) {
    EXPECT_EQ(download.events[i].kind, DownloadEvent::Kind::Progress);
  }
  EXPECT_EQ(download.progress_bytes(), package.size());
  // The order shows that the feed is read once and the package fetched once, with no second look
  // at the feed.
  EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/primary", UpdateServer::package_path()}));
}

TEST(UpdaterInstall, ThePackageIsWrittenBesideTheAppImageAsItArrives) {
  UpdateServer server;
  const std::string package = random_program(3 * 1024 * 1024);
  server.publish(package);
  InstalledAppImage appimage;
  Updater updater(server.settings());
  const auto offer = ASSERT_OK(updater.check());
  ASSERT_TRUE(offer.has_value());

  // When the last piece is in, the AppImage is still the old one and the package lies whole
  // in the hidden file beside it.
  std::optional<std::string> beside_when_finished;
  std::string appimage_when_finished;
  // The callback runs inside download_and_install(), which makes it the one point where the state
  // between download and replacement can be seen.
  ASSERT_OK(updater.download_and_install(offer->rid, [&](const DownloadEvent& event) {
    if (event.kind != DownloadEvent::Kind::Finished) return;
    appimage_when_finished = appimage.content();
    for (const auto& name : folder_entries(appimage.folder())) {
      // If no name has this prefix the optional stays empty, and the assertion after the call
      // reports it.
      if (name.starts_with(".Marrowquill.AppImage.update-"))
        beside_when_finished = installed_file_bytes(appimage.folder() / name);
    }
  }));
  EXPECT_EQ(appimage_when_finished, kOldProgram);
  ASSERT_TRUE(beside_when_finished.has_value());
  // Compared inside EXPECT_TRUE, so that a failure does not print 3 MiB of random bytes.
  EXPECT_TRUE(*beside_when_finished == package);
  EXPECT_TRUE(appimage.content() == package);
}

TEST(UpdaterInstall, AnOldGenuineReleaseOfferedAsNewIsNeverInstalled) {
  UpdateServer server;
  // A genuine old release with its genuine signature, under a feed that claims 99.0.0.
  const std::string old_release = random_program(4096);
  server.serve("/primary", {200, server.feed("99.0.0", UpdateServer::package_path(), old_release, server.key, "Fixes",
                                             UpdateServer::release_comment("0.1.10", UpdateServer::package_path()))});
  // With the fallback answering 404, the primary's refusal cannot be covered by another feed. Its
  // reason is then one of two in the message, which is why the test searches for it.
  server.serve("/fallback", {404, ""});
  server.serve(UpdateServer::package_path(), {200, old_release});
  InstalledAppImage appimage;
  Updater updater(server.settings());
  const auto checked = updater.check();
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().message.find("signed as version 0.1.10, which is not newer than the running version "
                                         "0.1.17; an older or the same release is never installed"),
            std::string::npos)
      << checked.error().message;
  EXPECT_EQ(appimage.content(), kOldProgram);
  const auto requested = server.requested_paths();
  // The refusal comes from the feed alone, before the package is ever asked for.
  EXPECT_EQ(std::count(requested.begin(), requested.end(), UpdateServer::package_path()), 0);
}

// The feeds here are genuine, so check() makes an offer. The served bytes differ from the signed
// ones, which can come to light only once they have been downloaded.
TEST(UpdaterInstall, APackageThatFailsItsSignatureInstallsNothing) {
  UpdateServer server;
  const std::string package = random_program(4096);
  struct Case {
    std::string what;
    std::string feed;
    std::string served;
    std::string reason;
  };
  // Both feeds sign the full 4096 bytes. The server then sends 4097 in one case and 1000 in the
  // other, each as a complete answer with status 200, so the transfer itself gives no sign of
  // trouble.
  const std::vector<Case> cases = {
      {"tampered on the way", server.feed("0.1.18", UpdateServer::package_path(), package, server.key), package + "x",
       "the signature does not match the file"},
      {"cut short", server.feed("0.1.18", UpdateServer::package_path(), package, server.key), package.substr(0, 1000),
       "the signature does not match the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.serve("/primary", {200, c.feed});
    server.serve(UpdateServer::package_path(), {200, c.served});
    // A fresh AppImage for each case, so that one case cannot hide what another left behind.
    InstalledAppImage appimage;
    Updater updater(server.settings());
    const auto offer = ASSERT_OK(updater.check());
    ASSERT_TRUE(offer.has_value());
    EXPECT_ERROR(updater.download_and_install(offer->rid, [](const DownloadEvent&) {}), ErrorCode::SecurityViolation,
                 "The update package failed its signature check (" + c.reason + "); nothing was installed");
    EXPECT_EQ(appimage.content(), kOldProgram);
    // The rejected download has to be removed as well, not just kept from replacing the program.
    EXPECT_EQ(folder_entries(appimage.folder()), std::vector<std::string>{"Marrowquill.AppImage"});
  }
}

// The target is examined before the download begins, so a user whose AppImage cannot be replaced
// learns it without fetching a package. The cases go from an unusable APPIMAGE value to paths of
// the wrong kind and missing permissions.
TEST(UpdaterInstall, AnAppImageThatCannotBeReplacedGetsNothingDownloaded) {
  UpdateServer server;
  server.publish("new program");
  TempDir scratch;
  const fs::path file = scratch.write("Marrowquill.AppImage", kOldProgram);
  const fs::path link = scratch.path() / "link.AppImage";
  // The link leads to a regular, writable file, so being a link is the only thing wrong with it.
  fs::create_symlink(file, link);
  const fs::path fifo = scratch.path() / "fifo.AppImage";
  // Nothing ever writes to this FIFO; an updater that opened it for reading in the ordinary way
  // would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string what;
    std::optional<std::string> appimage;
    std::string error;
  };
  const std::string unnamed = "In-app updates need the AppImage this program runs from, and APPIMAGE does not name one";
  // The first three values share one message: unset, empty, and a path with the byte 0xff, which
  // is not valid UTF-8, all count as naming no AppImage.
  std::vector<Case> cases = {
      {"APPIMAGE unset", std::nullopt, unnamed},
      {"APPIMAGE empty", "", unnamed},
      {"APPIMAGE not text", std::string("/tmp/\xff.AppImage"), unnamed},
      {"a relative path", "Marrowquill.AppImage", "The AppImage path 'Marrowquill.AppImage' is not absolute"},
      {"a missing file", (scratch.path() / "gone.AppImage").string(),
       "The AppImage '" + (scratch.path() / "gone.AppImage").string() + "' cannot be found: No such file or directory"},
      {"a folder", scratch.path().string(), "The AppImage '" + scratch.path().string() + "' is not a regular file"},
      {"a FIFO", fifo.string(), "The AppImage '" + fifo.string() + "' is not a regular file"},
      {"a symbolic link", link.string(),
       "The AppImage '" + link.string() + "' is a symbolic link; only a regular file can be replaced in place"},
  };
  // Written before the folder is locked, since a folder with mode 0555 takes no new files from an
  // ordinary user.
  const fs::path in_locked = scratch.write("locked/Marrowquill.AppImage", kOldProgram);
  const fs::path locked_folder = in_locked.parent_path();
  if (::geteuid() != 0) {
    // Permissions bind every user but root.
    fs::permissions(locked_folder, fs::perms(0555));
    // Lies in the writable scratch folder, so the file's own mode is what stops the update. The
    // locked case is the reverse: a writable file in a folder that takes no new entry.
    const fs::path read_only = scratch.write("read-only.AppImage", kOldProgram);
    fs::permissions(read_only, fs::perms(0555));
    cases.push_back({"a read-only file", read_only.string(),
                     "The AppImage '" + read_only.string() + "' is not writable by this user"});
    cases.push_back({"a read-only folder", in_locked.string(),
                     "The folder of the AppImage '" + in_locked.string() + "' is not writable by this user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnvironment environment;
    environment.set("APPIMAGE", c.appimage);
    Updater updater(server.settings());
    // The check does not depend on APPIMAGE: each case gets its offer, and the refusal comes only
    // at the install.
    const auto offer = ASSERT_OK(updater.check());
    ASSERT_TRUE(offer.has_value());
    RecordedDownload download;
    EXPECT_ERROR(updater.download_and_install(offer->rid, download.recorder()), ErrorCode::ValidationError, c.error);
    // Not even Started is reported, as the refusal comes before the transfer.
    EXPECT_TRUE(download.events.empty());
  }
  // Gives the folder its write permission back; without it an ordinary user could not delete the
  // file inside.
  fs::permissions(locked_folder, fs::perms(0755));
  const auto requested = server.requested_paths();
  // Counted over all the cases together, since they share one server.
  EXPECT_EQ(std::count(requested.begin(), requested.end(), UpdateServer::package_path()), 0);
  EXPECT_EQ(scratch.read("Marrowquill.AppImage"), kOldProgram);
}

TEST(UpdaterInstall, AFailedDownloadLeavesTheAppImageAlone) {
  UpdateServer server;
  server.publish(random_program(4096));
  struct Case {
    std::string what;
    UpdateServer::Reply package;
    size_t cap;
    std::string error;
  };
  // Each reply built as a Reply: from bare nested braces g++ 12 at -O2 warns, wrongly, that the
  // reply's body may be destroyed uninitialised (-Wmaybe-uninitialized).
  const std::vector<Case> cases = {
      {"not found", UpdateServer::Reply{404, "gone"}, 1 << 20,
       "Could not download the update: the server answered 404 Not Found"},
      {"larger than the cap", UpdateServer::Reply{200, std::string(4096, 'x')}, 1024,
       "Could not download the update: Answer body exceeds 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces just the package reply; the feed stored by publish() stays, so the check still
    // finds its offer.
    server.serve(UpdateServer::package_path(), c.package);
    InstalledAppImage appimage;
    auto settings = server.settings();
    settings.max_package_bytes = c.cap;
    Updater updater(settings);
    const auto offer = ASSERT_OK(updater.check());
    ASSERT_TRUE(offer.has_value());
    EXPECT_ERROR(updater.download_and_install(offer->rid, [](const DownloadEvent&) {}), ErrorCode::ProviderError,
                 c.error);
    EXPECT_EQ(appimage.content(), kOldProgram);
    // Whatever had been written before the failure must be cleared away again.
    EXPECT_EQ(folder_entries(appimage.folder()), std::vector<std::string>{"Marrowquill.AppImage"});
  }
}

// Without a key or a feed address the updater is switched off: a check succeeds with no offer,
// while an install is an error. Values made of blanks count as missing.
TEST(UpdaterInstall, WithoutASigningKeyOrFeedsNothingIsAskedForOrDownloaded) {
  UpdateServer server;
  server.publish("new program");
  InstalledAppImage appimage;
  struct Case {
    std::string what;
    std::function<void(desktop::updater::UpdaterSettings&)> change;
  };
  const std::vector<Case> cases = {
      {"no key", [](auto& settings) { settings.public_key.clear(); }},
      {"a blank key", [](auto& settings) { settings.public_key = " \n"; }},
      {"no feeds", [](auto& settings) { settings.feed_urls.clear(); }},
      {"blank feeds",
       [](auto& settings) {
         settings.feed_urls = {"", " "};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto settings = server.settings();
    // Starts from working settings and takes away one part, so that part alone turns updates off.
    c.change(settings);
    Updater updater(settings);
    EXPECT_FALSE(updater.configured());
    EXPECT_EQ(ASSERT_OK(updater.check()), std::nullopt);
    // No offer has been made, so 1 is an arbitrary id. ValidationError in place of NotFound shows
    // that the configuration is tested before the id is looked up.
    EXPECT_ERROR(updater.download_and_install(1, [](const DownloadEvent&) {}), ErrorCode::ValidationError,
                 "Updates are not configured in this build");
  }
  // The server had a newer release ready the whole time, so a single stray request from any case
  // would show here.
  EXPECT_EQ(server.http().request_count(), 0u);
  EXPECT_EQ(appimage.content(), kOldProgram);
}

}  // namespace
}  // namespace mq::testing
