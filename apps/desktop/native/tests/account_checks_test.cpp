// The pure rules behind the account commands and the browser sign-in: appearance checks, names, the
// callback's decoding, id-token claims, granted scopes, PKCE and how the program was installed.

#include <gtest/gtest.h>

#include <string>

#include "commands/account_edits.hpp"
#include "commands/account_view.hpp"
#include "commands/save_account.hpp"
#include "icloud/account_cards.hpp"
#include "oauth/sign_in.hpp"
#include "runtime/random_ids.hpp"

namespace desktop_lib {
namespace {

using commands::CommandError;

// An empty expected value means the row must be refused with InvalidColor.
struct ColorRow {
  const char* name;
  std::string input;
  std::string expected;  // empty: InvalidColor
};

// Input is trimmed, the hash is optional, three digits are doubled and letters lowered: " #ABC "
// becomes "#aabbcc"; blank, four-digit, non-hex and doubled-hash input are refused.
TEST(AvatarColor, NormalisesOrRefuses) {
  const std::vector<ColorRow> rows{
      {"six digits", "#2563EB", "#2563eb"},
      {"three digits doubled", " #ABC ", "#aabbcc"},
      {"without hash", "00ff00", "#00ff00"},
      {"empty", "  ", ""},
      {"four digits", "#abcd", ""},
      {"non-hex", "#12345g", ""},
      {"two hashes", "##123456", ""},
  };
  for (const ColorRow& row : rows) {
    auto color = commands::normalize_avatar_color(row.input);
    if (row.expected.empty()) {
      EXPECT_EQ(color, std::unexpected(CommandError(CommandError::InvalidColor))) << row.name;
    } else {
      EXPECT_EQ(color, row.expected) << row.name;
    }
  }
}

struct IconRow {
  const char* name;
  std::string input;
  bool accepted;
};

// Only base64 raster data URLs and favicon-service addresses of one exact shape pass: lower-case
// domain with at least two labels, no port, size 128 only.
TEST(AvatarIcon, AcceptsRasterDataUrlsAndFaviconAddressesOnly) {
  const std::string favicon = std::string("https://") + commands::kFaviconServiceHost + "/s2/favicons?domain=";
  const std::string png = "data:image/png;base64,";
  const std::vector<IconRow> rows{
      {"png", png + "iVBORw0KGgo=", true},
      {"webp", "data:image/webp;base64,UklGR+/=", true},
      {"svg", "data:image/svg+xml;base64,PHN2Zz4=", false},
      {"nothing after base64", png, false},
      {"bad base64 character", png + "ab cd", false},
      {"favicon", favicon + "example.com&sz=128", true},
      {"favicon upper case", favicon + "Example.com&sz=128", false},
      {"favicon other size", favicon + "example.com&sz=64", false},
      {"favicon single label", favicon + "localhost&sz=128", false},
      {"favicon short last label", favicon + "example.c&sz=128", false},
      {"favicon port", favicon + "example.com:8080&sz=128", false},
      {"favicon label with hyphen at end", favicon + "exa-.com&sz=128", false},
      {"other https", "https://example.com/icon.png", false},
      {"too short", "data:x", false},
      {"exactly the longest", png + std::string(300'000 - png.size(), 'A'), true},
      {"one byte longer", png + std::string(300'001 - png.size(), 'A'), false},
  };
  for (const IconRow& row : rows) {
    auto icon = commands::normalize_avatar_icon(row.input);
    EXPECT_EQ(icon.has_value(), row.accepted) << row.name;
    if (!row.accepted) {
      EXPECT_EQ(icon, std::unexpected(CommandError(CommandError::InvalidIcon))) << row.name;
    }
  }
  // Blank input clears the icon instead of failing, and surrounding spaces are trimmed before the
  // check.
  EXPECT_EQ(commands::normalize_avatar_icon("   "), "");
  EXPECT_EQ(commands::normalize_avatar_icon(" " + png + "QQ== "), png + "QQ==");
}

// Trimmed name, else the part before the at sign, else the whole email; capped at 200 characters.
TEST(AccountNames, DisplayNameAndAuthKind) {
  EXPECT_EQ(commands::display_name("  Ann Lee ", "ann@example.com"), "Ann Lee");
  EXPECT_EQ(commands::display_name(" ", "ann@example.com"), "ann");
  EXPECT_EQ(commands::display_name("", "no-at-sign"), "no-at-sign");
  const std::string long_name(250, 'x');
  EXPECT_EQ(commands::display_name(long_name, "a@b.c"), std::string(200, 'x'));
  // Characters, not bytes: 250 two-byte letters keep 200 letters.
  std::string umlauts;
  // Each pass appends one two-byte letter: 250 letters are 500 bytes, and cutting to 200 letters
  // leaves 400 bytes.
  for (int i = 0; i < 250; ++i) umlauts += "\xC3\xA4";
  EXPECT_EQ(commands::display_name(umlauts, "a@b.c").size(), 400u);

  // Only the exact lower-case names are known; anything else, "Google" included, falls back to
  // password.
  EXPECT_EQ(commands::known_auth_kind("google"), "google");
  EXPECT_EQ(commands::known_auth_kind("microsoft"), "microsoft");
  EXPECT_EQ(commands::known_auth_kind("Google"), "password");
  // A known code maps to its error; any other text passes through as a message.
  EXPECT_EQ(commands::secret_error("password_required"), CommandError(CommandError::PasswordRequired));
  EXPECT_EQ(commands::secret_error("The keyring is locked."), CommandError::message("The keyring is locked."));
}

// Plus becomes space; a trailing or non-hex escape is kept as written; a result that is not valid
// UTF-8 comes back empty.
TEST(SignInHelpers, PercentDecode) {
  EXPECT_EQ(oauth::percent_decode("a%2Fb+c"), "a/b c");
  EXPECT_EQ(oauth::percent_decode("100%"), "100%");
  EXPECT_EQ(oauth::percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(oauth::percent_decode("%C3%A4"), "\xC3\xA4");
  EXPECT_EQ(oauth::percent_decode("%FF"), "");
}

TEST(SignInHelpers, JwtClaim) {
  // {"email":"","preferred_username":"ann@example.com","name":"Ann"}
  const std::string payload = "eyJlbWFpbCI6IiIsInByZWZlcnJlZF91c2VybmFtZSI6ImFubkBleGFtcGxlLmNvbSIsIm5hbWUiOiJBbm4ifQ";
  const std::string token = "header." + payload + ".signature";
  // Claims are tried in the order given and an empty one is skipped, so the empty email yields
  // preferred_username.
  EXPECT_EQ(oauth::jwt_claim(token, {"email", "preferred_username"}), "ann@example.com");
  EXPECT_EQ(oauth::jwt_claim(token, {"name"}), "Ann");
  EXPECT_EQ(oauth::jwt_claim(token, {"upn"}), std::nullopt);
  EXPECT_EQ(oauth::jwt_claim("no-dots", {"email"}), std::nullopt);
  EXPECT_EQ(oauth::jwt_claim("h." + payload + "=.s", {"name"}), std::nullopt) << "padding is refused";
  EXPECT_EQ(oauth::jwt_claim("h.bm90IGpzb24.s", {"name"}), std::nullopt) << "not JSON";
}

TEST(SignInHelpers, GrantsGmail) {
  // Scopes may be split by spaces or commas, and trailing slashes still count as the full mail
  // scope; a longer path does not.
  EXPECT_TRUE(oauth::grants_gmail("email https://mail.google.com/ profile"));
  EXPECT_TRUE(oauth::grants_gmail("openid,https://mail.google.com"));
  EXPECT_TRUE(oauth::grants_gmail("https://mail.google.com//"));
  EXPECT_FALSE(oauth::grants_gmail("https://mail.google.com/readonly email"));
  EXPECT_FALSE(oauth::grants_gmail(""));
}

TEST(SignInHelpers, PkceAndAuthorizationUrl) {
  // The example pair of the PKCE standard.
  EXPECT_EQ(oauth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Each call makes a new 64-character verifier and 32-character state, and the URL carries them
  // in a fixed parameter order.
  const oauth::Authorization first = oauth::authorization_for(*oauth::find_provider("microsoft"), "client-1");
  const oauth::Authorization second = oauth::authorization_for(*oauth::find_provider("microsoft"), "client-1");
  EXPECT_EQ(first.code_verifier.size(), 64u);
  EXPECT_EQ(first.state.size(), 32u);
  EXPECT_NE(first.state, second.state);
  EXPECT_NE(first.code_verifier, second.code_verifier);
  EXPECT_EQ(first.url, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=client-1"
                       "&redirect_uri=http%3A%2F%2F127.0.0.1%3A43824%2Fcallback&response_type=code&state=" +
                           first.state + "&code_challenge=" + oauth::code_challenge(first.code_verifier) +
                           "&code_challenge_method=S256&scope=offline_access%20https%3A%2F%2Foutlook.office.com%2F"
                           "IMAP.AccessAsUser.All%20https%3A%2F%2Foutlook.office.com%2FSMTP.Send%20openid%20profile"
                           "%20email&response_mode=query&prompt=select_account");
  // Provider names are matched exactly, so a capitalised name is not found.
  EXPECT_EQ(oauth::find_provider("Google"), nullptr);
}

TEST(RandomIds, AreVersionFourUuids) {
  const std::string id = runtime::new_uuid();
  EXPECT_TRUE(runtime::is_uuid(id)) << id;
  // Position 14 is the version digit in the 8-4-4-4-12 layout.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, runtime::new_uuid());
  EXPECT_FALSE(runtime::is_uuid("other:smtp"));
  // Thirty-six characters without hyphens are not a UUID.
  EXPECT_FALSE(runtime::is_uuid(std::string(36, 'a')));
}

TEST(Distribution, StoreOnlyForSandboxesAndSystemPackages) {
  using commands::InstallFacts;
  // A path under /usr/bin counts as store; /usr/local/bin, a home folder or no path count as
  // direct; either flag set makes it store whatever the path.
  EXPECT_EQ(commands::distribution_of(InstallFacts{"/usr/bin/quenrift", false, false}), "store");
  EXPECT_EQ(commands::distribution_of(InstallFacts{"/usr/local/bin/quenrift", false, false}), "direct");
  EXPECT_EQ(commands::distribution_of(InstallFacts{"/home/ann/Apps/quenrift", false, false}), "direct");
  EXPECT_EQ(commands::distribution_of(InstallFacts{std::nullopt, false, false}), "direct");
  EXPECT_EQ(commands::distribution_of(InstallFacts{"/app/bin/quenrift", true, false}), "store");
  EXPECT_EQ(commands::distribution_of(InstallFacts{"/snap/quenrift/1/bin", false, true}), "store");
}

TEST(SigningTeam, ExactlyTenLettersOrDigits) {
  // Trimmed, then exactly ten letters or digits; the team group comes before the plain shared
  // group, and without a team only the shared group is used.
  EXPECT_EQ(icloud::signing_team_from(" AB12CD34EF "), "AB12CD34EF");
  EXPECT_EQ(icloud::signing_team_from("AB12CD34E"), std::nullopt);
  EXPECT_EQ(icloud::signing_team_from("AB12CD34E!"), std::nullopt);
  EXPECT_EQ(icloud::signing_team_from(""), std::nullopt);
  EXPECT_EQ(icloud::access_groups(std::string("AB12CD34EF")),
            (std::vector<std::string>{"AB12CD34EF.com.quenrift.shared", "com.quenrift.shared"}));
  EXPECT_EQ(icloud::access_groups(std::nullopt), (std::vector<std::string>{"com.quenrift.shared"}));
}

}  // namespace
}  // namespace desktop_lib
