// The release signature check: signatures made here, in the minisign format, with keys made here.
#include <gtest/gtest.h>

#include <sodium.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "release_signer.hpp"
#include "shell/gtk/release_signature.hpp"
#include "shell/gtk/update_feed.hpp"

namespace {
using desktop_lib::shell::gtk::is_newer_version;
using desktop_lib::shell::gtk::verify_release;

using Signer = desktop_test::ReleaseSigner;

// A signer's own signature passes and yields its trusted comment. Each bad case then changes
// exactly one thing from that passing call, so each failure is due to that change.
TEST(ReleaseSignature, OnlyTheBuiltInKeyOverTheExactBytesPasses) {
  Signer signer;
  Signer stranger;
  const std::string release = "release archive bytes";
  const std::string signature = signer.sign(release, "timestamp:1 file:quenrift-1.2.0.tar");

  // On success the result holds the trusted comment as signed; on failure error() carries the
  // reason, which is printed if the assertion fails.
  auto good = verify_release(release, signature, signer.public_file());
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, "timestamp:1 file:quenrift-1.2.0.tar");

  struct Bad {
    const char* name;
    std::string data, signature, key;
  };
  // Only the trusted comment line changes, from 1.2.0 to 9.9.9, while the global signature stays
  // as made. find reaches that line first, because the base64 lines cannot hold a dot.
  std::string edited_comment = signature;
  edited_comment.replace(edited_comment.find("1.2.0"), 5, "9.9.9");
  // The impostor keeps the stranger's key pair, so only its key id matches the signer's public
  // file, and the signature check itself must refuse it.
  Signer impostor = stranger;
  impostor.key_id = signer.key_id;  // claims the right key id, signs with another key
  // The truncated case keeps 40 characters: the 29-character untrusted comment line and 11
  // characters of the signature line.
  const std::vector<Bad> cases = {
      {"tampered data", release + "!", signature, signer.public_file()},
      {"wrong key", release, signature, stranger.public_file()},
      {"another key with the same id", release, impostor.sign(release, "t"), signer.public_file()},
      {"edited trusted comment", release, edited_comment, signer.public_file()},
      {"legacy unhashed signature", release, signer.sign(release, "t", "Ed"), signer.public_file()},
      {"truncated signature", release, signature.substr(0, 40), signer.public_file()},
      {"garbage key", release, signature, "not a key"},
  };
  for (const auto& row : cases) {
    EXPECT_FALSE(verify_release(row.data, row.signature, row.key)) << row.name;
  }
}

// The release files of version 0.2.0 for this system and for another one.
const std::string kHere = desktop_lib::shell::gtk::release_file_for("0.2.0");
// The x86_64 name is used when this platform is linux-aarch64, and the aarch64 name otherwise, so
// on either platform it names the other one.
const std::string kElsewhere = desktop_lib::shell::gtk::feed_platform() == "linux-aarch64"
                                   ? "quenrift-0.2.0-linux-x86_64"
                                   : "quenrift-0.2.0-linux-aarch64";

// The rows show the rule. Fields may be split by tabs or spaces, in any order and beside other
// words. Both file and version must appear exactly once and equal the offer exactly, and a field
// counts only as a whole word.
TEST(ReleaseSignature, TheTrustedCommentMustNameTheOfferedFileAndVersion) {
  using desktop_lib::shell::gtk::check_trusted_comment;
  const desktop_lib::shell::gtk::OfferedRelease offered{"0.2.0", kHere};
  struct Row {
    std::string comment;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"timestamp:1765432100\tfile:" + kHere + "\tversion:0.2.0", true},
      {"version:0.2.0 file:" + kHere + " hashed", true},
      {"timestamp:1765432100\tfile:" + kHere + "\tversion:0.0.9", false},  // an older release
      {"file:" + kHere + "\tversion:0.2.0.1", false},
      {"file:" + kHere + "\tversion:v0.2.0", false},
      {"file:" + kElsewhere + "\tversion:0.2.0", false},                    // another file
      {"file:" + kHere, false},                                              // no version
      {"version:0.2.0", false},                                              // no file
      {"timestamp:1\tfile:" + kHere, false},
      {"file:" + kHere + " version:0.2.0 version:0.0.9", false},             // said twice
      {"file:" + kHere + " myversion:0.2.0", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(check_trusted_comment(row.comment, offered).has_value(), row.accepted) << row.comment;
}

// A release for another system, offered under this system's entry of the feed and correctly signed for
// what it is (its own file and version), is no release for this machine: nothing names the system but the
// signed file name, which must be this build's.
TEST(ReleaseSignature, AReleaseSignedForAnotherSystemIsRefused) {
  using desktop_lib::shell::gtk::check_trusted_comment;
  // Each name is offered and signed consistently, with the comment agreeing with the offer, yet it
  // is refused. So the check also compares the file with this build's own release file: a name
  // with no platform, a bare linux, or another program's name with this platform all fail.
  for (const std::string file : {kElsewhere, std::string("quenrift-0.2.0"), std::string("quenrift-0.2.0-linux"),
                                 std::string("other-0.2.0-") + std::string(desktop_lib::shell::gtk::feed_platform())}) {
    auto answer = check_trusted_comment("file:" + file + " version:0.2.0", {"0.2.0", file});
    EXPECT_FALSE(answer) << file;
  }
  auto refused = check_trusted_comment("file:" + kElsewhere + " version:0.2.0", {"0.2.0", kElsewhere});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update is not built for this system.");
}

// A leading v is accepted and the parts compare as numbers (10 beats 9). Equal versions, a shorter
// form of the same version, a pre-release suffix even on a higher major, and an empty string are
// not updates.
TEST(ReleaseSignature, OnlyALaterVersionIsAnUpdate) {
  EXPECT_TRUE(is_newer_version("0.2.0", "0.1.9"));
  EXPECT_TRUE(is_newer_version("v1.10", "1.9.9"));
  EXPECT_FALSE(is_newer_version("0.1.0", "0.1.0"));
  EXPECT_FALSE(is_newer_version("0.1", "0.1.0"));
  EXPECT_FALSE(is_newer_version("0.0.9", "0.1.0"));
  EXPECT_FALSE(is_newer_version("1.0.0-beta", "0.1.0"));
  EXPECT_FALSE(is_newer_version("", "0.1.0"));
}

}  // namespace

namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReleaseInstall, OnlyAVerifiedLaterReleaseReplacesTheProgramWhole) {
  // mkdtemp writes the unique name into the pattern in place, so the string must be writable, and
  // afterwards it holds the directory's path.
  std::string pattern = (fs::temp_directory_path() / "quenrift-install-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  fs::path program = dir / "quenrift";
  std::ofstream(program) << "old program";

  Signer signer;
  const std::string release = "new program bytes";
  using desktop_lib::shell::gtk::install_release;
  using desktop_lib::shell::gtk::OfferedRelease;
  using desktop_lib::shell::gtk::release_file_for;
  const std::string file = release_file_for("0.2.0");
  const std::string signature = signer.sign(release, "timestamp:1\tfile:" + file + "\tversion:0.2.0");
  // Validly signed for 0.1.0, which equals the running version, so it must fail as no later
  // release.
  const std::string same_version = signer.sign(release, "file:" + release_file_for("0.1.0") + " version:0.1.0");
  const std::string elsewhere = file == "quenrift-0.2.0-linux-aarch64" ? "quenrift-0.2.0-linux-x86_64"
                                                                          : "quenrift-0.2.0-linux-aarch64";
  const std::string other_system = signer.sign(release, "file:" + elsewhere + " version:0.2.0");

  // Four refusals: a release that is not newer, tampered bytes, an offer of 0.3.0 for a comment of
  // 0.2.0, and a file for another platform.
  EXPECT_FALSE(install_release(release, same_version, signer.public_file(), {"0.1.0", release_file_for("0.1.0")}, "0.1.0", program));
  EXPECT_FALSE(install_release(release + "x", signature, signer.public_file(), {"0.2.0", file}, "0.1.0", program));
  EXPECT_FALSE(install_release(release, signature, signer.public_file(), {"0.3.0", file}, "0.1.0", program));
  EXPECT_FALSE(install_release(release, other_system, signer.public_file(), {"0.2.0", elsewhere}, "0.1.0", program));
  // After the refusals the program is untouched and the directory holds only it, so a refused
  // install leaves no partial file beside it.
  EXPECT_EQ(read_file(program), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  auto installed = install_release(release, signature, signer.public_file(), {"0.2.0", file}, "0.1.0", program);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(program), release);
  // The installed program must be executable by all and writable only by its owner, mode 0755.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left
  fs::remove_all(dir);
}

}  // namespace
