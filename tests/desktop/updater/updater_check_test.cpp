/*
 * Checks how Updater::check() turns feeds into an offer, an empty result or an error. An
 * UpdateServer plays the feeds over TLS: a test stores replies with serve() or publish(), builds
 * an Updater from settings(), calls check() and then reads the result and the server's request
 * log. The running version is 0.1.17 throughout, so the versions in the feeds are chosen around
 * it. Package bytes are signed here but never downloaded, because the signature and its trusted
 * comment travel inside the feed. The last test also covers how long an offer stays usable.
 */
#include "desktop/updater/updater.h"

#include "support/result_assertions.h"
#include "tests/desktop/updater/update_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mq::testing {
namespace {

using desktop::updater::Updater;

// A well-formed answer ends the search even when it holds no update; a feed that fails or is
// invalid passes the turn to the next address.
TEST(UpdaterCheck, TriesTheFeedsInOrderUntilOneGivesAValidAnswer) {
  const std::string package = "new program";
  // A key with an id and key pair of its own, which the updater settings never name.
  const MinisignTestKey stranger = MinisignTestKey::generate();
  // Nothing trusts this one's certificate.
  LoopbackHttpServer untrusted([](const httplib::Request&, httplib::Response& response) { response.status = 200; },
                               LoopbackHttpServer::Transport::SelfSignedTls);

  struct Case {
    std::string what;
    std::optional<UpdateServer::Reply> primary;  // none: the primary address below is used instead
    std::string primary_address;
    std::optional<std::string> offered;  // the notes of the offered release; none: no update
    std::vector<std::string> requested;
  };
  UpdateServer server;
  // The fallback offers 0.1.19, newer than anything the primary offers. The first case still
  // expects the primary's 0.1.18, so the order of the feeds decides and not the highest version.
  const std::string from_fallback =
      server.feed("0.1.19", UpdateServer::package_path(), package, server.key, "from the fallback");
  // The notes name the feed they came from, which is how the loop below tells whose release was
  // offered.
  const auto primary_feed = [&](const std::string& version) {
    return UpdateServer::Reply{
        200, server.feed(version, UpdateServer::package_path(), package, server.key, "from the primary")};
  };
  // The first five cases are valid answers and stop at /primary. That includes 0.1.17-rc.1, which
  // ranks below 0.1.17, and a release that lists just a foreign platform. The others must reach
  // /fallback. Where the primary address points away from this server, or is refused before a
  // request is sent, the log shows /fallback alone.
  const std::vector<Case> cases = {
      {"the primary offers a newer release", primary_feed("0.1.18"), "", "from the primary", {"/primary"}},
      {"the primary has the current version", primary_feed("0.1.17"), "", std::nullopt, {"/primary"}},
      {"the primary has an older version", primary_feed("0.1.9"), "", std::nullopt, {"/primary"}},
      {"the primary has a pre-release of this version", primary_feed("0.1.17-rc.1"), "", std::nullopt, {"/primary"}},
      {"the primary's release has no package for this platform",
       UpdateServer::Reply{200, R"({"version": "0.1.18", "packages": {"plan9-mips": {}}})"},
       "",
       std::nullopt,
       {"/primary"}},
      {"the primary fails", UpdateServer::Reply{500, "oops"}, "", "from the fallback", {"/primary", "/fallback"}},
      {"the primary is not found", UpdateServer::Reply{404, ""}, "", "from the fallback", {"/primary", "/fallback"}},
      {"the primary answers no JSON",
       UpdateServer::Reply{200, "<html>"},
       "",
       "from the fallback",
       {"/primary", "/fallback"}},
      {"the primary's version is no semantic version",
       primary_feed("0.1"),
       "",
       "from the fallback",
       {"/primary", "/fallback"}},
      {"the primary's package is signed with another key",
       UpdateServer::Reply{200, server.feed("0.1.18", UpdateServer::package_path(), package, stranger)},
       "",
       "from the fallback",
       {"/primary", "/fallback"}},
      {"the primary's package address is plain http",
       UpdateServer::Reply{200, R"({"version": "0.1.18", "packages": {")" +
                                    desktop::updater::current_update_platform() +
                                    R"(": {"url": "http://127.0.0.1/p", "signature": "x"}}})"},
       "",
       "from the fallback",
       {"/primary", "/fallback"}},
      {"the primary is unreachable", std::nullopt, "https://127.0.0.1:1/primary", "from the fallback", {"/fallback"}},
      {"the primary's certificate is not trusted",
       std::nullopt,
       untrusted.base_url() + "/primary",
       "from the fallback",
       {"/fallback"}},
      {"the primary address is plain http",
       std::nullopt,
       "http://127.0.0.1:1/primary",
       "from the fallback",
       {"/fallback"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The server outlives the cases, so the reply of the previous case has to be overwritten. The
    // 404 is a filler for cases that replace the primary address and so never ask for this path.
    server.serve("/primary", c.primary.value_or(UpdateServer::Reply{404, ""}));
    server.serve("/fallback", {200, from_fallback});
    // The request log covers the server's whole life. Its length before the check marks where this
    // case begins.
    const size_t before = server.http().request_count();
    auto settings = server.settings();
    // Entry 0 is /primary and entry 1 /fallback, the default order of settings().
    if (!c.primary) settings.feed_urls[0] = c.primary_address;
    Updater updater(settings);

    const auto offer = ASSERT_OK(updater.check());
    std::vector<std::string> requested = server.requested_paths();
    // Drops the requests of earlier cases. The first five make one request each, so the sixth
    // starts with 5 logged, ends with 7, and keeps the last two.
    requested.erase(requested.begin(), requested.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(requested, c.requested);
    // Fatal, because a mismatch here would make the comparison of the notes below meaningless.
    ASSERT_EQ(offer.has_value(), c.offered.has_value());
    if (offer) {
      EXPECT_EQ(offer->body, c.offered);
    }
  }
  // The certificate is refused during the TLS handshake, before any HTTP request is sent, so this
  // server must have seen none.
  EXPECT_EQ(untrusted.request_count(), 0u);
}

// The feed itself is unsigned, so its claims count only as far as the signed trusted comment
// agrees: program name, version, and a file that fits this platform. The cases each break one of
// these or the signature, and expect the message that names it.
TEST(UpdaterCheck, OffersOnlyWhatThePackageSignatureVouchesFor) {
  UpdateServer server;
  const std::string package = "genuine program";
  // Only the version is old. The file name in the comment still equals the one in the package
  // address, so the version is what gets refused.
  const std::string signed_as_0_1_10 = UpdateServer::release_comment("0.1.10", UpdateServer::package_path());
  const std::string platform = desktop::updater::current_update_platform();
  const std::string this_suffix = desktop::updater::release_file_suffix(platform).value_or("");
  // Drops the leading slash, since signatures and error messages carry the bare file name.
  const std::string this_file = UpdateServer::package_path().substr(1);
  // Picks an architecture other than the one the test runs on, so the case holds on both.
  const std::string other_file =
      std::string("Marrowquill-0.1.18-") + (platform == "linux-aarch64" ? "x86_64" : "aarch64") + ".AppImage";
  struct Case {
    std::string what;
    std::string feed;
    std::string error;
  };
  // The final argument asks for the legacy form. The comment is correct in every part, which
  // leaves the kind of signature as the one reason to refuse it.
  const std::string key_signature = server.key.encoded_signature(
      package, UpdateServer::release_comment("0.1.18", UpdateServer::package_path()), false);
  // Versions are held against both the feed and the running program. A package signed as 0.1.18
  // under a feed claiming 0.1.19 is newer than 0.1.17 and still refused, because the two disagree.
  // The impostor carries the expected key id, so the mismatch can show up only in checking the
  // signature itself. The legacy case writes its JSON by hand, as feed() signs prehashed.
  const std::vector<Case> cases = {
      {"an old genuine release passed off as a newer one",
       server.feed("99.0.0", UpdateServer::package_path(), package, server.key, "Fixes", signed_as_0_1_10),
       "the feed claims version 99.0.0, but its package is signed as version 0.1.10, which is not newer than the "
       "running version 0.1.17; an older or the same release is never installed"},
      {"the running release passed off as a newer one",
       server.feed("0.1.18", UpdateServer::package_path(), package, server.key, "Fixes",
                   UpdateServer::release_comment("0.1.17", UpdateServer::package_path())),
       "the feed claims version 0.1.18, but its package is signed as version 0.1.17, which is not newer than the "
       "running version 0.1.17; an older or the same release is never installed"},
      {"a newer release under another newer version",
       server.feed("0.1.19", UpdateServer::package_path(), package, server.key, "Fixes",
                   UpdateServer::release_comment("0.1.18", UpdateServer::package_path())),
       "the feed claims version 0.1.19, but its package is signed as version 0.1.18"},
      {"another file of the same release",
       server.feed("0.1.18", UpdateServer::package_path(), package, server.key, "Fixes",
                   "marrowquill 0.1.18 Marrowquill-0.1.18-debug" + this_suffix),
       "the package address names the file '" + this_file + "', but its signature names 'Marrowquill-0.1.18-debug" +
           this_suffix + "'"},
      // The feed is not signed: whoever serves it can put a genuine release of another platform
      // in this platform's slot, which would replace this program with one it cannot run.
      {"a genuine package of another platform in this platform's slot",
       server.feed("0.1.18", "/" + other_file, package, server.key),
       "the package signature: its trusted comment names the file '" + other_file + "', which is not a package for " +
           platform},
      {"a file name that names no platform", server.feed("0.1.18", "/package", package, server.key),
       "the package signature: its trusted comment names the file 'package', which is not a package for " + platform},
      {"a comment that names no release",
       server.feed("0.1.18", UpdateServer::package_path(), package, server.key, "Fixes",
                   "timestamp:1717000000\tfile:package"),
       "the package signature: its trusted comment does not name a release (\"marrowquill VERSION FILE\")"},
      {"a comment of another program",
       server.feed("0.1.18", UpdateServer::package_path(), package, server.key, "Fixes", "otherapp 0.1.18 package"),
       "the package signature: its trusted comment does not name a release (\"marrowquill VERSION FILE\")"},
      {"a version that is no semantic version",
       server.feed("0.1.18", UpdateServer::package_path(), package, server.key, "Fixes",
                   UpdateServer::release_comment("0.1", UpdateServer::package_path())),
       "the package signature: the version in its trusted comment is not a semantic version: "},
      {"signed by another key under the build key's id",
       server.feed("0.1.18", UpdateServer::package_path(), package, server.key.impostor()),
       "the package signature: the trusted comment does not match its signature"},
      {"a legacy signature of the whole file",
       R"({"version": "0.1.18", "packages": {")" + desktop::updater::current_update_platform() + R"(": {"url": ")" +
           server.url(UpdateServer::package_path()) + R"(", "signature": ")" + key_signature + R"("}}})",
       "the package has a legacy signature of the whole file; releases are signed over their hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.serve("/primary", {200, c.feed});
    // With a single feed there is no fallback to turn the refusal into an offer, and the message
    // holds one reason.
    Updater updater(server.settings({"/primary"}));
    const auto checked = updater.check();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, ErrorCode::ProviderError);
    // A prefix is compared because some reasons go on after the expected text, such as the
    // parser's own explanation for version "0.1".
    EXPECT_TRUE(
        checked.error().message.starts_with("No update feed could be read (" + server.url("/primary") + ": " + c.error))
        << checked.error().message;
  }
}

// Both the feed and the edited comment say 0.1.18, so every comparison of versions and names
// agrees. The second signature, made over the original comment, is what gives the change away.
TEST(UpdaterCheck, ATrustedCommentChangedAfterSigningIsNoOffer) {
  UpdateServer server;
  const MinisignTestKey& key = server.key;
  // The signature file of 0.1.10 with its comment rewritten to claim 0.1.18.
  std::string file =
      key.signature_file("genuine program", UpdateServer::release_comment("0.1.10", UpdateServer::package_path()));
  // The first match is the version in the trusted comment: the untrusted line has no digits, and
  // base64 has no dots.
  const size_t at = file.find("0.1.10");
  ASSERT_NE(at, std::string::npos);
  // Old and new text are both 6 characters, and the signature lines stay as they were.
  file.replace(at, 6, "0.1.18");
  // Built by hand because feed() would sign the new comment afresh.
  const std::string feed = R"({"version": "0.1.18", "packages": {")" + desktop::updater::current_update_platform() +
                           R"(": {"url": ")" + server.url(UpdateServer::package_path()) + R"(", "signature": ")" +
                           util::base64_encode(file) + R"("}}})";
  server.serve("/primary", {200, feed});
  Updater updater(server.settings({"/primary"}));
  EXPECT_ERROR(updater.check(), ErrorCode::ProviderError,
               "No update feed could be read (" + server.url("/primary") +
                   ": the package signature: the trusted comment does not match its signature)");
}

TEST(UpdaterCheck, AskForJsonAndOfferTheFeedsRelease) {
  UpdateServer server;
  // The "v" goes into the feed and the signed comment alike. It is ignored in comparing versions,
  // yet the offer must give it back as the feed wrote it.
  server.publish("new program", "v0.1.18");
  Updater updater(server.settings());
  const auto offer = ASSERT_OK(updater.check());
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->version, "v0.1.18");
  EXPECT_EQ(offer->current_version, "0.1.17");
  EXPECT_EQ(offer->date, "2025-06-01T12:00:00Z");
  EXPECT_EQ(offer->body, "Fixes");
  EXPECT_EQ(offer->raw_json["version"], "v0.1.18");
  const auto requests = server.http().requests();
  // One request in all: the fallback is not asked after a valid primary, and a check does not
  // fetch the package.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].method, "GET");
}

TEST(UpdaterCheck, NoReadableFeedIsAnErrorNamingEachFeed) {
  UpdateServer server;
  server.serve("/primary", {503, ""});
  // Valid JSON with a version but without "packages" is an invalid feed. A "packages" object that
  // merely lacks this platform would be a valid answer without an update.
  server.serve("/fallback", {200, R"({"version": "0.1.18"})"});
  Updater updater(server.settings());
  // The reasons appear in the order the feeds were tried, joined by "; ".
  EXPECT_ERROR(updater.check(), ErrorCode::ProviderError,
               "No update feed could be read (" + server.url("/primary") + ": answered 503 Service Unavailable; " +
                   server.url("/fallback") + ": invalid feed: the feed has no \"packages\" object)");
}

TEST(UpdaterCheck, AFeedLargerThanItsCapIsNotRead) {
  UpdateServer server;
  // JSON allows leading blanks, so the document would parse and be offered; 2048 of them push it
  // past the 1024-byte cap, and size is the only ground for refusal.
  server.serve("/primary",
               {200, std::string(2048, ' ') + server.feed("0.1.18", UpdateServer::package_path(), "p", server.key)});
  auto settings = server.settings({"/primary"});
  settings.max_feed_bytes = 1024;
  Updater updater(settings);
  EXPECT_ERROR(updater.check(), ErrorCode::ProviderError,
               "No update feed could be read (" + server.url("/primary") + ": Answer body exceeds 1024 bytes)");
}

TEST(UpdaterCheck, KeepsABoundedNumberOfOffersUntilClosed) {
  UpdateServer server;
  server.publish("new program");
  Updater updater(server.settings());
  std::vector<uint64_t> rids;
  // One check more than the table holds, so the last offer has to push out the first.
  for (size_t i = 0; i < Updater::kMaxOffers + 1; ++i) {
    const auto offer = ASSERT_OK(updater.check());
    ASSERT_TRUE(offer.has_value());
    rids.push_back(offer->rid);
  }
  // Every check is an offer of its own; the oldest went when the table was full.
  EXPECT_EQ(std::set<uint64_t>(rids.begin(), rids.end()).size(), rids.size());
  // close() returns false for an offer that was pushed out, true for a live one, and false again
  // once that one has been closed.
  EXPECT_FALSE(updater.close(rids.front()));
  EXPECT_TRUE(updater.close(rids.back()));
  EXPECT_FALSE(updater.close(rids.back()));
  // A closed offer cannot be installed either: its id is looked up and not found, so the callback
  // has nothing to report.
  EXPECT_ERROR(updater.download_and_install(rids.back(), [](const auto&) {}), ErrorCode::NotFound,
               "No update offer has the resource id " + std::to_string(rids.back()));
}

}  // namespace
}  // namespace mq::testing
