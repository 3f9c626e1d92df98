// The OAuth client list: the accepted file shapes, and how files and the environment override each other.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>

#include "oauth/clients.hpp"

namespace desktop_lib::oauth {
namespace {

namespace fs = std::filesystem;

TEST(ParseClients, AcceptedShapesAndRefusals) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<OAuthClients> expected;
  };
  // Values are kept as written, without trimming, and unknown members are ignored. A result is
  // refused when all values are blank, when a member is null or a number, when a key repeats, or
  // when text follows the object. In the client-file form, "installed" is preferred over "web". A
  // malformed "web" still spoils the whole file, and a blank own-form id falls back to the
  // installed client.
  const std::vector<Row> rows = {
      {"own shape", R"({"googleClientId":"g","googleClientSecret":"s","microsoftClientId":"m"})",
       OAuthClients{"g", "s", "m"}},
      {"own shape, one member, values untrimmed", R"( {"microsoftClientId":" m ", "other": 5} )",
       OAuthClients{"", "", " m "}},
      {"own shape all blank", R"({"googleClientId":" ","microsoftClientId":""})", std::nullopt},
      {"own shape member null", R"({"googleClientId":null,"microsoftClientId":"m"})", std::nullopt},
      {"own shape member number", R"({"googleClientId":1,"microsoftClientId":"m"})", std::nullopt},
      {"own shape member twice", R"({"microsoftClientId":"a","microsoftClientId":"b"})", std::nullopt},
      {"text after the value", R"({"microsoftClientId":"m"} x)", std::nullopt},
      {"not an object", R"(["m"])", std::nullopt},
      {"invalid json", R"({"microsoftClientId":)", std::nullopt},
      {"google installed", R"({"installed":{"client_id":"gi","client_secret":"gs","project_id":"p"}})",
       OAuthClients{"gi", "gs", ""}},
      {"google web", R"({"web":{"client_id":"gw"}})", OAuthClients{"gw", "", ""}},
      {"google installed wins over web",
       R"({"web":{"client_id":"gw","client_secret":"ws"},"installed":{"client_id":"gi"}})",
       OAuthClients{"gi", "", ""}},
      {"own shape blank falls back to google", R"({"googleClientId":"","installed":{"client_id":"gi"}})",
       OAuthClients{"gi", "", ""}},
      {"google client without client_id", R"({"installed":{"client_secret":"gs"}})", std::nullopt},
      {"google client_id blank", R"({"installed":{"client_id":"  "}})", std::nullopt},
      {"google client_id twice", R"({"installed":{"client_id":"a","client_id":"b"}})", std::nullopt},
      {"google malformed web spoils installed", R"({"installed":{"client_id":"gi"},"web":{"client_id":3}})",
       std::nullopt},
      {"neither shape", R"({"something":"else"})", std::nullopt},
  };
  // An expected nullopt means parse_clients refused the text.
  for (const Row& row : rows) EXPECT_EQ(parse_clients(row.text), row.expected) << row.name;
}

// Returns an empty string when the file cannot be read.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What this build embedded, read the way every source is read: empty values when it names no registration.
OAuthClients builtin_clients() { return parse_clients(builtin_clients_text()).value_or(OAuthClients{}); }

TEST(ParseClients, BuiltInListIsTheConfiguredFileWhoseDefaultNamesNoRegistrations) {
  // The embedded text must equal the configured file exactly. The default source must exist and
  // parse to nothing, so by default the built-in list is empty.
  EXPECT_EQ(builtin_clients_text(), file_text(QUENRIFT_OAUTH_CLIENTS_FILE)) << "embedded byte for byte";
  const std::string default_file = file_text(QUENRIFT_OAUTH_CLIENTS_SOURCE_DEFAULT);
  ASSERT_FALSE(default_file.empty());
  EXPECT_EQ(parse_clients(default_file), std::nullopt);
}

// A temporary HOME and working directory (HOME/work), with the client variables cleared.
class LoadClientsTest : public ::testing::Test {
protected:
  // Each of these is saved and cleared before every test, so the outer environment cannot leak
  // into load_clients. HOME is among them because SetUp points it at the temporary directory.
  static constexpr const char* kVariables[] = {"HOME", "QUENRIFT_OAUTH_CLIENTS", "QUENRIFT_GOOGLE_CLIENT_ID",
                                               "QUENRIFT_GOOGLE_CLIENT_SECRET", "QUENRIFT_MICROSOFT_CLIENT_ID"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // nullopt records that a variable was absent, so TearDown unsets it rather than setting it
      // to an empty value.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    original_directory_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "quenrift-clients-XXXXXX").string();
    // mkdtemp replaces the Xs in place, which is why the string's own buffer is passed.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / "work");
    fs::current_path(home_ / "work");
    ::setenv("HOME", home_.c_str(), 1);
  }

  void TearDown() override {
    // The working directory is moved out of home before home is deleted, and every variable is put
    // back as it was saved.
    fs::current_path(original_directory_);
    fs::remove_all(home_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Creates any missing parent directories, so that a nested candidate location can be written in
  // one call.
  void write(const fs::path& relative_to_home, const std::string& text) {
    const fs::path path = home_ / relative_to_home;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path home_;
  fs::path original_directory_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LoadClientsTest, NoSourcesGiveTheBuiltInList) { EXPECT_EQ(load_clients(), builtin_clients()); }

TEST_F(LoadClientsTest, LaterSourcesOverrideEarlierOnesValueByValue) {
  write("named.json", R"({"googleClientSecret":"named-secret","microsoftClientId":"named-ms"})");
  ::setenv("QUENRIFT_OAUTH_CLIENTS", (home_ / "named.json").c_str(), 1);
  write("work/oauth.clients.json", R"({"googleClientId":"cwd-id","googleClientSecret":"cwd-secret"})");
  write("oauth.clients.json", R"({"googleClientId":"parent-id"})");  // ../ from the working directory
  write("work/apps/desktop/oauth.clients.json", R"({"microsoftClientId":"apps-ms"})");
  // A Google client file without a secret: the secret from earlier sources stays.
  write("Library/Application Support/app.vostrale.quenrift/oauth.clients.json",
        R"({"installed":{"client_id":"home-id"}})");
  write("AppData/Roaming/com.zeltoranvik.desktop/oauth.clients.json", R"({"microsoftClientId":"home-ms"})");
  // The Google id comes from the file under Library, the secret from the working-directory file,
  // and the Microsoft id from the file under AppData. Each replaces any earlier value it names:
  // named-secret gives way to cwd-secret, and named-ms and apps-ms give way to home-ms. A file
  // that omits a value leaves the earlier value in place.
  EXPECT_EQ(load_clients(), (OAuthClients{"home-id", "cwd-secret", "home-ms"}));

  ::setenv("QUENRIFT_GOOGLE_CLIENT_ID", " env-id ", 1);
  ::setenv("QUENRIFT_MICROSOFT_CLIENT_ID", "   ", 1);
  // The Google id from the environment wins and keeps its spaces. A blank Microsoft variable is
  // ignored, so home-ms stays.
  EXPECT_EQ(load_clients(), (OAuthClients{" env-id ", "cwd-secret", "home-ms"}));
}

TEST_F(LoadClientsTest, UnusableFilesAreSkipped) {
  write("AppData/Roaming/app.quenrift.desktop/oauth.clients.json", R"({"microsoftClientId":"home-ms"})");
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Row> rows = {
      {"not utf-8", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "{\"microsoftClientId\":\"\xFF\"}"; }},
      {"text after the object", [](const fs::path& p) { std::ofstream(p) << R"({"microsoftClientId":"x"}})"; }},
      {"all blank", [](const fs::path& p) { std::ofstream(p) << R"({"googleClientId":" ","microsoftClientId":""})"; }},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
      // Opening a FIFO for reading would wait for a writer forever.
      {"a fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  // The same working-directory candidate is replaced by each row. remove_all also clears the
  // directory a previous row made there.
  const fs::path candidate = home_ / "work" / "oauth.clients.json";
  // Every unusable file contributes nothing, so the result is always the built-in list with only
  // the Microsoft id from the home file.
  OAuthClients with_home_ms = builtin_clients();
  with_home_ms.microsoft_client_id = "home-ms";
  for (const Row& row : rows) {
    fs::remove_all(candidate);
    row.make(candidate);
    EXPECT_EQ(load_clients(), with_home_ms) << row.name;
  }
  ::setenv("QUENRIFT_OAUTH_CLIENTS", (home_ / "missing.json").c_str(), 1);
  EXPECT_EQ(load_clients(), with_home_ms);
}

}  // namespace
}  // namespace desktop_lib::oauth
