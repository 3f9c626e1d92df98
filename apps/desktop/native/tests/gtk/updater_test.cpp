// The updater against a feed served over TLS on 127.0.0.1, with a key and signatures made here.
#include <gtest/gtest.h>

#include <sodium.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_token_endpoint.hpp"
#include "peers.hpp"
#include "quenrift/mail/json.hpp"
#include "release_signer.hpp"
#include "shell/gtk/release_signature.hpp"
#include "shell/gtk/update_feed.hpp"
#include "shell/gtk/updater.hpp"

namespace {
namespace fs = std::filesystem;
namespace json = quenrift_mail_core::json;
using desktop_lib::shell::gtk::feed_platform;
using desktop_lib::shell::gtk::make_updater;
using desktop_lib::shell::gtk::release_file_for;
using desktop_lib::shell::gtk::UpdaterSettings;
using desktop_test::FakeTokenEndpoint;

using Signer = desktop_test::ReleaseSigner;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The feed offering `version` under this system's entry, at `file` (by default this system's release file).
std::string feed(const std::string& version, std::uint16_t program_port, const std::string& signature,
                 const std::string& file = {}) {
  json::Value platform = json::Value::object();
  platform["url"] = "https://127.0.0.1:" + std::to_string(program_port) + "/" +
                    (file.empty() ? release_file_for(version) : file);
  platform["signature"] = signature;
  json::Value document = json::Value::object();
  document["version"] = version;
  document["notes"] = "Faster search.";
  document["pub_date"] = "2026-12-01T00:00:00Z";
  document["platforms"] = json::Value::object();
  document["platforms"][std::string(feed_platform())] = platform;
  return json::dump(document);
}

// The trusted comment of a release of `version`, in the file name the feed's address gives it.
std::string comment_for(const std::string& version) {
  return "timestamp:1765432100\tfile:" + release_file_for(version) + "\tversion:" + version;
}

std::string program_response(const std::string& bytes) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
}

class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    quenrift_test::test_pki();
    std::string pattern = (fs::temp_directory_path() / "quenrift-updater-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    program_ = dir_ / "quenrift";
    std::ofstream(program_) << "old program";
  }
  void TearDown() override { fs::remove_all(dir_); }

  UpdaterSettings settings(std::uint16_t feed_port, std::string distribution = "direct") const {
    return {"https://127.0.0.1:" + std::to_string(feed_port) + "/updates/latest.json", signer_.key_line(),
            "0.1.0", program_, [distribution] { return distribution; }};
  }

  Signer signer_;
  fs::path dir_;
  fs::path program_;
};

TEST_F(UpdaterTest, NoNewerReleaseIsCurrentAndLeavesNothingToInstall) {
  FakeTokenEndpoint server({desktop_test::json_response(feed("0.1.0", 1, signer_.sign("x", comment_for("0.1.0"))))});
  auto updater = make_updater(settings(server.port()));
  auto found = updater->check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());
  EXPECT_FALSE(updater->download_and_install({}));
  EXPECT_EQ(read_file(program_), "old program");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /updates/latest.json HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
}

TEST_F(UpdaterTest, ASignedNewerReleaseIsFoundDownloadedAndInstalled) {
  const std::string release = std::string("new program\0bytes\r\n\r\n", 22);
  FakeTokenEndpoint programs({program_response(release)});
  FakeTokenEndpoint server({desktop_test::chunked_json_response(
      feed("0.2.0", programs.port(), signer_.sign(release, comment_for("0.2.0"))), 50)});
  auto updater = make_updater(settings(server.port()));

  auto found = updater->check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");
  EXPECT_EQ((*found)->notes, "Faster search.");
  EXPECT_EQ((*found)->date, "2026-12-01T00:00:00Z");

  std::uint64_t last_received = 0;
  std::optional<std::uint64_t> last_total;
  auto installed = updater->download_and_install([&](std::uint64_t received, std::optional<std::uint64_t> total) {
    last_received = received;
    last_total = total;
  });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(program_), release);
  EXPECT_EQ(last_received, release.size());
  EXPECT_EQ(last_total, release.size());
  ASSERT_EQ(programs.requests().size(), 1u);
  EXPECT_TRUE(programs.requests()[0].starts_with("GET /" + release_file_for("0.2.0") + " HTTP/1.1\r\n"));
}

TEST_F(UpdaterTest, NothingIsInstalledWithoutAGoodSignatureForTheOfferedVersionOrInAStoreInstall) {
  const std::string release = "new program";
  Signer stranger;
  struct Row {
    const char* name;
    std::string offered;  // the version the feed says
    std::string signature;
    std::string distribution;
    std::size_t downloads;
    std::string file = {};  // the release's file, when not this system's
  };
  const std::string elsewhere =
      feed_platform() == "linux-aarch64" ? "quenrift-0.3.0-linux-x86_64" : "quenrift-0.3.0-linux-aarch64";
  const std::vector<Row> rows = {
      {"tampered signature", "0.2.0", signer_.sign(release + "!", comment_for("0.2.0")), "direct", 1},
      {"another key", "0.2.0", stranger.sign(release, comment_for("0.2.0")), "direct", 1},
      // An old release, correctly signed for what it is, offered by the feed as a new version.
      {"rollback offered as newer", "9.9.9", signer_.sign(release, comment_for("0.0.9")), "direct", 1},
      {"signed for another file", "0.2.0",
       signer_.sign(release, "file:quenrift-0.2.0-debug\tversion:0.2.0"), "direct", 1},
      {"signature naming no version", "0.2.0", signer_.sign(release, "file:" + release_file_for("0.2.0")), "direct", 1},
      {"store install", "0.2.0", signer_.sign(release, comment_for("0.2.0")), "store", 0},
      // A release for another machine, correctly signed for what it is, offered under this machine's entry.
      {"release for another system", "0.3.0", signer_.sign(release, "file:" + elsewhere + " version:0.3.0"), "direct",
       1, elsewhere},
  };
  for (const Row& row : rows) {
    FakeTokenEndpoint programs({program_response(release)});
    FakeTokenEndpoint server({desktop_test::json_response(feed(row.offered, programs.port(), row.signature, row.file))});
    auto updater = make_updater(settings(server.port(), row.distribution));
    auto found = updater->check();
    ASSERT_TRUE(found && found->has_value()) << row.name;
    EXPECT_FALSE(updater->download_and_install({})) << row.name;
    EXPECT_EQ(read_file(program_), "old program") << row.name;
    EXPECT_EQ(programs.requests().size(), row.downloads) << row.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << row.name;
  }
}

TEST_F(UpdaterTest, ChecksFailWhenUnconfiguredOrTheFeedIsUnusable) {
  auto unconfigured = make_updater(UpdaterSettings{"", "", "0.1.0", program_, {}});
  auto answer = unconfigured->check();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Updates are not configured for this build.");

  struct Row {
    const char* name;
    std::string response;
  };
  const std::vector<Row> rows = {
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"not JSON", desktop_test::json_response("<html>")},
      {"duplicate version", desktop_test::json_response(R"({"version":"0.2.0","version":"0.3.0","platforms":{}})")},
      {"no release for this system", desktop_test::json_response(R"({"version":"0.2.0","platforms":{}})")},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{}"},
  };
  for (const Row& row : rows) {
    FakeTokenEndpoint server({row.response});
    EXPECT_FALSE(make_updater(settings(server.port()))->check()) << row.name;
  }
  UpdaterSettings plain = settings(1);
  plain.feed_url = "http://127.0.0.1:1/updates/latest.json";
  EXPECT_FALSE(make_updater(plain)->check());
}

// A feed that sends its head and then one byte now and then, never reaching the end it announced: the check
// gives up at its one deadline and fails (the page says "unavailable"), however often a byte comes. The
// deadline is short here; the time allowed beyond it scales with it, plus a check of a feed that answers
// at once, timed in the same run.
TEST_F(UpdaterTest, AFeedThatTricklesEndsTheCheckAtItsDeadline) {
  constexpr std::chrono::milliseconds deadline{2000};
  const std::string document = feed("0.2.0", 1, signer_.sign("x", comment_for("0.2.0")));

  FakeTokenEndpoint prompt({desktop_test::json_response(document)});
  UpdaterSettings quick = settings(prompt.port());
  quick.check_deadline = deadline;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(make_updater(quick)->check());
  const auto baseline = std::chrono::steady_clock::now() - started;

  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(document.size() + 100000) + "\r\n\r\n" + document;
  desktop_test::TricklingEndpoint trickling(head, deadline / 4, deadline * 20);
  UpdaterSettings slow = settings(trickling.port());
  slow.check_deadline = deadline;
  const auto asked = std::chrono::steady_clock::now();
  auto answer = make_updater(slow)->check();
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The update server did not answer in time.");
  EXPECT_GE(took, deadline);
  EXPECT_LT(took, deadline * 2 + baseline) << "the check lasted " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_GE(trickling.trickled(), 1) << "the feed kept sending while the check waited";
}

// A release download has no overall deadline of its own beyond its pace: a line that keeps up with the
// floor rate finishes however long it takes, while one that sends a byte now and then is given up once it
// falls behind, and nothing is installed. The limits are short here; the trickle would end after 8 s.
TEST_F(UpdaterTest, AReleaseDownloadThatFallsBehindItsPaceFailsAndInstallsNothing) {
  const std::string release(4000, 'x');  // what the endpoint trickles
  const std::string signature = signer_.sign(release, comment_for("0.2.0"));
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release.size()) + "\r\n\r\n";
  desktop_test::TricklingEndpoint trickling(head, std::chrono::milliseconds(2), std::chrono::milliseconds(20000));
  FakeTokenEndpoint server({desktop_test::json_response(feed("0.2.0", trickling.port(), signature))});
  UpdaterSettings paced = settings(server.port());
  paced.download_grace = std::chrono::milliseconds(500);
  paced.download_floor_rate = 64 * 1024;
  auto updater = make_updater(paced);
  auto found = updater->check();
  ASSERT_TRUE(found && found->has_value());
  const auto started = std::chrono::steady_clock::now();
  auto installed = updater->download_and_install({});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "The update server did not answer in time.");
  EXPECT_LT(took, std::chrono::milliseconds(6000));
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(UpdaterTest, ASlowReleaseDownloadThatKeepsItsPaceIsInstalled) {
  // A byte a millisecond: slow, longer in all than the grace, but above the floor rate all along.
  const std::string release(1500, 'x');  // what the endpoint trickles
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release.size()) + "\r\n\r\n";
  desktop_test::TricklingEndpoint trickling(head, std::chrono::milliseconds(1), std::chrono::milliseconds(20000));
  FakeTokenEndpoint server(
      {desktop_test::json_response(feed("0.2.0", trickling.port(), signer_.sign(release, comment_for("0.2.0"))))});
  UpdaterSettings paced = settings(server.port());
  paced.download_grace = std::chrono::milliseconds(300);
  paced.download_floor_rate = 100;
  auto updater = make_updater(paced);
  ASSERT_TRUE(updater->check());
  const auto started = std::chrono::steady_clock::now();
  auto installed = updater->download_and_install({});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_GT(std::chrono::steady_clock::now() - started, paced.download_grace);
  EXPECT_EQ(read_file(program_), release);
}

}  // namespace
