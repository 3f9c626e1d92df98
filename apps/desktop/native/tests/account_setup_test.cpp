// Setup links: the field rules, the whole-link checks, and what an accepted link does to the windows.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_shell.hpp"
#include "setup/account_setup.hpp"
#include "setup/opened_urls.hpp"
#include "windows/app_windows.hpp"

namespace {
using desktop_lib::setup::AccountSetup;
using desktop_lib::setup::read_setup_link;

// The IMAP host is in mixed case here; base_setup() expects it lowercased.
constexpr char kBase[] = "quenrift://setup?email=ann%40example.org&imap=IMAP.Example.org&smtp=smtp.example.org";

struct LinkCase {
  const char* name;
  std::string url;
  // Compared with the whole result of read_setup_link, so an empty value means the link was
  // refused.
  std::optional<AccountSetup> expected;  // none: the link is ignored
};

// The user name defaults to the address; ports and security keep AccountSetup's defaults, which
// serialise as 993/tls and 465/ssl.
AccountSetup setup_for(std::string email, std::string imap_host, std::string smtp_host) {
  AccountSetup setup;
  setup.email = email;
  setup.username = email;
  setup.imap_host = std::move(imap_host);
  setup.smtp_host = std::move(smtp_host);
  return setup;
}

AccountSetup base_setup() { return setup_for("ann@example.org", "imap.example.org", "smtp.example.org"); }

// Takes any callable that edits an AccountSetup, so each table row states only its difference from
// the base.
AccountSetup with(auto change) {
  AccountSetup setup = base_setup();
  change(setup);
  return setup;
}

TEST(SetupLink, FieldRulesTable) {
  // 100 characters, of which the name keeps the first 80.
  std::string long_name(100, 'x');
  // Worked example: `kBase + 8` skips the eight letters of "quenrift", so the capitalised scheme
  // is joined to "://setup?...". Several rows show that one bad field refuses the whole link,
  // while a blank imapport uses its default. The name is cleaned of control characters before it
  // is trimmed. An invalid username quietly falls back to the address, and a password field is
  // dropped.
  const std::vector<LinkCase> cases = {
      {"minimal link gets the defaults", kBase, base_setup()},
      {"scheme in capitals is accepted", std::string("QUENRIFT") + (kBase + 8), base_setup()},
      {"host with a capital is ignored", "quenrift://Setup?email=ann%40example.org&imap=a.org&smtp=b.org", {}},
      {"encoded host is ignored", "quenrift://set%75p?email=ann%40example.org&imap=a.org&smtp=b.org", {}},
      {"other scheme is ignored", "https://setup?email=ann%40example.org&imap=a.org&smtp=b.org", {}},
      {"user name in the link is ignored", "quenrift://bob:pw@setup?email=ann%40example.org&imap=a.org&smtp=b.org",
       {}},
      {"empty imapport uses 993", std::string(kBase) + "&imapport=", base_setup()},
      {"imapport 0 is ignored", std::string(kBase) + "&imapport=0", {}},
      {"imapport -1 is ignored", std::string(kBase) + "&imapport=-1", {}},
      {"imapport 70000 is ignored", std::string(kBase) + "&imapport=70000", {}},
      {"lone plus is ignored", std::string(kBase) + "&smtpport=%2B", {}},
      {"+143 gives 143", std::string(kBase) + "&imapport=%2B143", with([](auto& s) { s.imap_port = 143; })},
      {"trimmed port", std::string(kBase) + "&smtpport=+587+", with([](auto& s) { s.smtp_port = 587; })},
      {"first email wins even when blank",
       "quenrift://setup?email=+&email=ann%40example.org&imap=a.org&smtp=b.org", {}},
      {"mixed-case key and STARTTLS", std::string(kBase) + "&ImapSecurity=STARTTLS",
       with([](auto& s) { s.imap_security = "starttls"; })},
      {"unknown security is ignored", std::string(kBase) + "&smtpsecurity=tls13", {}},
      {"imaphost alias", "quenrift://setup?email=ann%40example.org&imaphost=a.org&smtphost=b.org",
       with([](auto& s) {
         // The imaphost and smtphost aliases fill the same fields as imap and smtp.
         s.imap_host = "a.org";
         s.smtp_host = "b.org";
       })},
      {"missing smtp host is ignored", "quenrift://setup?email=ann%40example.org&imap=a.org", {}},
      {"bad imap host is ignored", "quenrift://setup?email=ann%40example.org&imap=-a.org&smtp=b.org", {}},
      {"name keeps its first 80 characters", std::string(kBase) + "&name=" + long_name,
       with([&](auto& s) { s.name = std::string(80, 'x'); })},
      {"name of control characters becomes empty", std::string(kBase) + "&displayname=%01%02%7F",
       with([](auto& s) { s.name = ""; })},
      {"name is trimmed after cleaning", std::string(kBase) + "&name=%01+Ann+Lee+",
       with([](auto& s) { s.name = "Ann Lee"; })},
      {"user name with a space falls back to the address", std::string(kBase) + "&username=ann+lee",
       base_setup()},
      {"user name kept", std::string(kBase) + "&username=ann.l", with([](auto& s) { s.username = "ann.l"; })},
      {"localhost domain passes",
       "quenrift://setup?email=ann%40localhost&imap=localhost&smtp=localhost",
       setup_for("ann@localhost", "localhost", "localhost")},
      {"local part starting with a dot", "quenrift://setup?email=.ann%40example.org&imap=a.org&smtp=b.org", {}},
      {"local part with a comma", "quenrift://setup?email=a%2Cnn%40example.org&imap=a.org&smtp=b.org", {}},
      {"password field is dropped", std::string(kBase) + "&password=secret", base_setup()},
      // The query is read as a form and that reading never fails: a stray "%" stays as it is, a NUL is a
      // control character like any other, bytes that are not UTF-8 become U+FFFD.
      {"malformed escape stays as written", std::string(kBase) + "&name=%zz", with([](auto& s) { s.name = "%zz"; })},
      {"trailing percent stays", std::string(kBase) + "&name=100%", with([](auto& s) { s.name = "100%"; })},
      {"percent before one digit stays", std::string(kBase) + "&name=5%2", with([](auto& s) { s.name = "5%2"; })},
      {"escaped NUL is cleaned away", std::string(kBase) + "&name=a%00b", with([](auto& s) { s.name = "ab"; })},
      {"byte that is not UTF-8", std::string(kBase) + "&name=%FFx",
       with([](auto& s) { s.name = "\xef\xbf\xbdx"; })},
      {"broken escapes in keys the link does not use", std::string(kBase) + "&x=%&y=%zz&z=%C3%28&w%00=%00&%=1",
       base_setup()},
      {"escaped key", std::string(kBase) + "&n%61me=Ann", with([](auto& s) { s.name = "Ann"; })},
      {"NUL in the address still refuses the link",
       "quenrift://setup?email=ann%00%40example.org&imap=a.org&smtp=b.org", {}},
  };
  // One EXPECT per row, so every failing case is reported together with its name.
  for (const auto& row : cases) {
    EXPECT_EQ(read_setup_link(row.url), row.expected) << row.name;
  }
}

TEST(SetupLink, LengthLimitCountsTheWholeLink) {
  std::string url = std::string(kBase) + "&x=";
  // Pads the link to exactly 2048 characters. For example, a 100-character prefix gets 1948 'a's.
  // One more character is refused, so the limit covers scheme, host and query together.
  std::string at_limit = url + std::string(2048 - url.size(), 'a');
  EXPECT_TRUE(read_setup_link(at_limit).has_value());
  EXPECT_FALSE(read_setup_link(at_limit + "a").has_value());
}

TEST(SetupLink, HostAndAddressRules) {
  using desktop_lib::setup::email_ok;
  using desktop_lib::setup::host_ok;
  // A single-label host is refused except localhost, matched without regard to case. Labels may be
  // 63 characters but not 64, and a local part of 65 characters is refused.
  EXPECT_TRUE(host_ok("LocalHost"));
  EXPECT_FALSE(host_ok("example"));
  EXPECT_FALSE(host_ok("a..org"));
  EXPECT_FALSE(host_ok("a.org."));
  EXPECT_FALSE(host_ok(std::string(64, 'a') + ".org"));
  EXPECT_TRUE(host_ok(std::string(63, 'a') + ".org"));
  EXPECT_FALSE(email_ok(std::string(65, 'a') + "@a.org"));
  EXPECT_FALSE(email_ok("a..b@a.org"));
  EXPECT_FALSE(email_ok("ann@"));
  EXPECT_TRUE(email_ok("o'neil+tag_x-y@mail.a.org"));
  EXPECT_FALSE(email_ok("ann\x01@a.org"));
}

TEST(SetupLink, SerialisesInThePagesKeyOrder) {
  AccountSetup setup = base_setup();
  // Keys come out in a fixed order, not sorted; defaults fill name, ports and security.
  EXPECT_EQ(quenrift_mail_core::json::dump(setup.serialize()),
            R"({"email":"ann@example.org","name":"","username":"ann@example.org","imapHost":"imap.example.org",)"
            R"("imapPort":993,"imapSecurity":"tls","smtpHost":"smtp.example.org","smtpPort":465,"smtpSecurity":"ssl"})");
}

TEST(SetupLink, OpenedLinksOpenOneSettingsWindowThenFeedIt) {
  desktop_test::FakeShell shell;
  // Neither link is accepted: one has another scheme, the other lacks hosts. So no window is
  // opened.
  desktop_lib::setup::handle_opened_urls(shell, {"https://example.org", "quenrift://setup?email=x"});
  EXPECT_FALSE(shell.has_window("settings"));

  // The first accepted link only opens the settings window; it sends no event.
  desktop_lib::setup::handle_opened_urls(shell, {kBase});
  EXPECT_TRUE(shell.has_window("settings"));
  EXPECT_TRUE(shell.events_named("quenrift://setup-account").empty());

  // With the window already open, the next link is sent to it as one event, and no second window
  // appears.
  desktop_lib::setup::handle_opened_urls(shell, {std::string(kBase) + "&imapport=143"});
  auto events = shell.events_named("quenrift://setup-account");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "settings");
  EXPECT_NE(events[0].payload.find("\"imapPort\":143"), std::string::npos);
  EXPECT_EQ(shell.windows().size(), 1u);

  // A stray escape in a key the link does not use no longer makes the window ignore it; the form is only
  // filled in, nothing is saved (the handler has no store to save to).
  desktop_lib::setup::handle_opened_urls(shell, {std::string(kBase) + "&utm=100%&name=Ann%FF"});
  // The broken escape in an unused key does not refuse the link, and the name's invalid byte
  // arrives as U+FFFD.
  events = shell.events_named("quenrift://setup-account");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].payload.find("\"name\":\"Ann\xef\xbf\xbd\""), std::string::npos) << events[1].payload;
}

}  // namespace
