// Form encoding, HTTP response reading, and the token exchange against a fake provider over TLS.

#include <gtest/gtest.h>

#include "fake_token_endpoint.hpp"
#include "peers.hpp"
#include "oauth/form_encoding.hpp"
#include "oauth/https_client.hpp"
#include "oauth/token_exchange.hpp"

namespace desktop_lib::oauth {
namespace {

using desktop_test::chunked_json_response;
using desktop_test::FakeTokenEndpoint;
using desktop_test::json_response;

// Each case checks percent_encode byte by byte: unreserved letters, digits and "-._~" pass
// through, and every other byte becomes %XX in upper-case hex. For example, "a b+c/d" gives
// "a%20b%2Bc%2Fd", and the two UTF-8 bytes of é give "%C3%A9".
TEST(FormEncoding, PercentEncodeAndFormEncode) {
  struct Row {
    std::string input;
    std::string expected;
  };
  // The last row is built with an explicit length of 4 because a plain literal would end at its
  // leading NUL byte and never test %00.
  const std::vector<Row> rows = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c/d", "a%20b%2Bc%2Fd"},
      {"\xC3\xA9", "%C3%A9"},
      {"http://127.0.0.1:43824/callback", "http%3A%2F%2F127.0.0.1%3A43824%2Fcallback"},
      {std::string("\0\xFF=&", 4), "%00%FF%3D%26"},
  };
  // Streaming the input after EXPECT_EQ names the failing row in the report.
  for (const Row& row : rows) EXPECT_EQ(percent_encode(row.input), row.expected) << row.input;

  // form_encode percent-encodes both key and value, joins them with "=", and joins the pairs with
  // "&" in the order given. A space becomes %20, not "+", and an empty list gives an empty string.
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"a", "1"}, {"b", "x y"}}), "a=1&b=x%20y");
  EXPECT_EQ(form_encode({{"n m", "&="}}), "n%20m=%26%3D");
}

// http_json accepts only a first line with status 200 and a reason phrase, followed by a blank
// line ending the head. A plain body is trimmed even though Content-Length says 99, so that length
// does not cut it. A chunked body is joined untrimmed, whatever the case of the header, and chunk
// extensions and trailers are dropped.
TEST(HttpJson, StatusLineAndBodies) {
  struct Row {
    const char* name;
    std::string response;
    OAuthResult<std::string> expected;
  };
  // failed converts into the error side of OAuthResult, so success and failure rows share one
  // table.
  const auto failed = std::unexpected(OAuthError::Failed);
  // Failing chunk cases: the data ends before the last chunk's line end; the size (0x9 = 9)
  // exceeds the 5 bytes that follow; the size overflows 64 bits; the size fits 64 bits but far
  // exceeds the data; a size is not hex; a size is empty. "A" is hex for the ten digits that
  // follow it.
  const std::vector<Row> rows = {
      {"plain body trimmed", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n \n {\"a\":1}\r\n ", "{\"a\":1}"},
      {"chunked in any case", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"chunked body untrimmed, several chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n ab\r\nA\r\n0123456789\r\n0\r\nX-Trailer: y\r\n\r\n",
       " ab0123456789"},
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n0\r\n\r\n", "hello"},
      {"last chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello", failed},
      {"chunk longer than what follows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhello\r\n", failed},
      {"chunk size overflowing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nx\r\n0\r\n\r\n",
       failed},
      {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nx\r\n0\r\n\r\n", failed},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", failed},
      {"empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n\r\n", failed},
      {"no reason phrase", "HTTP/1.1 200\r\n\r\n{}", failed},
      {"bad request", "HTTP/1.1 400 Bad Request\r\n\r\n{\"error\":\"invalid_grant\"}", failed},
      {"unauthorized", "HTTP/1.1 401 Unauthorized\r\n\r\n{}", failed},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: https://example.test/\r\n\r\n", failed},
      {"200 only in a later line", "HTTP/1.1 500 Oops\r\nX-Note: 200 fine\r\n\r\n{}", failed},
      {"no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n{}", failed},
  };
  // Any other status (302, 400, 401, 500) fails, and the status is read only from the first line,
  // so "200" in a later header does not count.
  for (const Row& row : rows) EXPECT_EQ(http_json(row.response), row.expected) << row.name;
}

// The host must match an allowed name exactly: another domain, different letter case, a trailing
// dot and a bare loopback address are all refused before any connection.
TEST(HttpsRequest, RefusesHostsOffTheList) {
  for (const char* host : {"example.com", "OAUTH2.googleapis.com", "oauth2.googleapis.com.", "127.0.0.1"}) {
    EXPECT_EQ(https_request(host, "GET", "/", std::nullopt, std::nullopt), std::unexpected(OAuthError::Failed))
        << host;
  }
}

// The request still names its real host in the Host header, as the next test shows, but the
// connection goes to the fake endpoint's loopback port.
HttpsTarget local(const FakeTokenEndpoint& endpoint) { return {"127.0.0.1", endpoint.port()}; }

// The head ends at the first blank line (CRLF CRLF), and everything after it is the form body.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// A GET with no body carries no Content-Type or Content-Length. The bearer token is written as
// given, space included, without encoding.
TEST(HttpsRequest, SendsTheRequestTextWithBearerToken) {
  FakeTokenEndpoint endpoint({json_response("{\"mail\":\"a@example.test\"}")});
  EXPECT_EQ(https_request(kMicrosoftGraphHost, "GET", "/v1.0/me", std::nullopt, "tok en", local(endpoint)),
            "{\"mail\":\"a@example.test\"}");
  ASSERT_EQ(endpoint.requests().size(), 1u);
  EXPECT_EQ(endpoint.requests()[0],
            "GET /v1.0/me HTTP/1.1\r\nHost: graph.microsoft.com\r\nConnection: close\r\n"
            "Accept: application/json\r\nAuthorization: Bearer tok en\r\n\r\n");
}

// Nothing is expected to listen on this port, so the connect fails and the call must return Failed
// rather than throw or wait.
TEST(HttpsRequest, ConnectionFailuresAreFailed) {
  const HttpsTarget closed{"127.0.0.1", quenrift_test::unused_port()};
  EXPECT_EQ(https_request(kGoogleApiHost, "GET", "/", std::nullopt, std::nullopt, closed),
            std::unexpected(OAuthError::Failed));
}

// The token endpoint's certificate is checked against the name asked for before anything is written: a
// server whose certificate (from a trusted CA) names other hosts gets no byte of the form.
TEST(TokenExchange, ACertificateForAnotherHostIsRefusedBeforeTheForm) {
  // Each name here is one the fake's certificate does not carry, while the socket still reaches
  // the fake on 127.0.0.1.
  for (const char* other : {"oauth2.googleapis.com", "login.microsoftonline.com", "127.0.0.2"}) {
    FakeTokenEndpoint endpoint({json_response(R"({"access_token":"at-1"})")});
    const HttpsTarget elsewhere{"127.0.0.1", endpoint.port(), other};
    EXPECT_EQ(exchange("google", "client id", "secret", "http://127.0.0.1:1/callback", "verifier", std::string("code"),
                       std::nullopt, elsewhere),
              std::unexpected(OAuthError::Failed))
        << other;
    // The loop passes if the fake recorded nothing or only empty reads; either way no byte of the
    // form arrived.
    for (const std::string& received : endpoint.requests()) EXPECT_EQ(received, "") << other;
  }
  // The same server under a name its certificate carries is answered.
  FakeTokenEndpoint endpoint({json_response(R"({"access_token":"at-1"})")});
  const HttpsTarget named{"127.0.0.1", endpoint.port(), "localhost"};
  auto answered = exchange("google", "client id", "secret", "http://127.0.0.1:1/callback", "verifier",
                           std::string("code"), std::nullopt, named);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->access_token, "at-1");
  ASSERT_EQ(endpoint.requests().size(), 1u);
  // The encoded client id in the received text shows the form was sent once the names matched.
  EXPECT_NE(endpoint.requests()[0].find("client_id=client%20id"), std::string::npos);
}

// The form goes out in a fixed order: client_id, client_secret, grant_type, code, redirect_uri,
// code_verifier. "/", "+" and ":" are encoded, "~" is kept, and Content-Length is the byte size of
// that body.
TEST(TokenExchange, CodeGrantSendsTheFormInOrder) {
  FakeTokenEndpoint endpoint({json_response(
      "\n {\"access_token\":\"at-1\",\"refresh_token\":\"rt-1\",\"id_token\":\"h.p.s\",\"scope\":\"openid email\","
      "\"expires_in\":3599,\"token_type\":\"Bearer\"} \n")});
  const auto response = exchange("google", "client id", "secret/1", "http://127.0.0.1:43824/callback", "verifier~1",
                                 std::string("code+1"), std::nullopt, local(endpoint));
  // Whitespace around the JSON is accepted, and expires_in and token_type are not kept. The fields
  // compare in the order access token, scope, refresh token, id token.
  EXPECT_EQ(response, (TokenResponse{"at-1", "openid email", "rt-1", "h.p.s"}));
  ASSERT_EQ(endpoint.requests().size(), 1u);
  const std::string body =
      "client_id=client%20id&client_secret=secret%2F1&grant_type=authorization_code&code=code%2B1"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A43824%2Fcallback&code_verifier=verifier~1";
  EXPECT_EQ(endpoint.requests()[0],
            "POST /token HTTP/1.1\r\nHost: oauth2.googleapis.com\r\nConnection: close\r\nAccept: application/json\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
}

// A refresh grant sends no code, redirect_uri or code_verifier ("unused" never appears in a body).
// An empty secret leaves client_secret out entirely.
TEST(TokenExchange, RefreshGrantsAndChunkedAnswers) {
  struct Row {
    const char* name;
    std::string provider;
    std::string secret;
    std::string expected_head;
    std::string expected_body;
  };
  const std::vector<Row> rows = {
      {"microsoft never sends a secret", "microsoft", "", "POST /common/oauth2/v2.0/token HTTP/1.1\r\nHost: login.microsoftonline.com\r\n",
       "client_id=cid&grant_type=refresh_token&refresh_token=rt%2F0"},
      {"google with secret", "google", "gs", "POST /token HTTP/1.1\r\nHost: oauth2.googleapis.com\r\n",
       "client_id=cid&client_secret=gs&grant_type=refresh_token&refresh_token=rt%2F0"},
      {"google with empty secret", "google", "", "POST /token HTTP/1.1\r\nHost: oauth2.googleapis.com\r\n",
       "client_id=cid&grant_type=refresh_token&refresh_token=rt%2F0"},
  };
  for (const Row& row : rows) {
    // The answer arrives chunked. The access token keeps its surrounding spaces, and a null scope
    // and refresh token become an empty scope and an absent refresh token.
    FakeTokenEndpoint endpoint(
        {chunked_json_response("{\"access_token\":\" at \",\"refresh_token\":null,\"scope\":null}", 7)});
    EXPECT_EQ(exchange(row.provider, "cid", row.secret, "unused", "unused", std::nullopt, std::string("rt/0"),
                       local(endpoint)),
              (TokenResponse{" at ", "", std::nullopt, std::nullopt}))
        << row.name;
    ASSERT_EQ(endpoint.requests().size(), 1u) << row.name;
    EXPECT_TRUE(endpoint.requests()[0].starts_with(row.expected_head)) << row.name;
    EXPECT_EQ(body_of(endpoint.requests()[0]), row.expected_body) << row.name;
  }
}

// Any of these answers fails the exchange: a non-200 status, a blank, missing or null access
// token, a duplicate key, a non-string scope, a non-object, text after the object, a cut-off
// chunked body, or bytes that are not UTF-8.
TEST(TokenExchange, ProviderAnswersThatFail) {
  struct Row {
    const char* name;
    std::string response;
  };
  const std::vector<Row> rows = {
      {"400", "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n\r\n{\"error\":\"invalid_grant\"}"},
      {"401", "HTTP/1.1 401 Unauthorized\r\n\r\n{\"error\":\"invalid_client\"}"},
      {"blank access token", json_response("{\"access_token\":\"  \"}")},
      {"no access token", json_response("{\"refresh_token\":\"rt\"}")},
      {"access token null", json_response("{\"access_token\":null}")},
      {"access token twice", json_response("{\"access_token\":\"a\",\"access_token\":\"b\"}")},
      {"scope a number", json_response("{\"access_token\":\"a\",\"scope\":5}")},
      {"not an object", json_response("[\"a\"]")},
      {"text after the object", json_response("{\"access_token\":\"a\"} {}")},
      {"cut-off chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n{\"access_token\":\"a\"}\r\n"},
      {"not utf-8", json_response("{\"access_token\":\"\xFF\"}")},
  };
  for (const Row& row : rows) {
    FakeTokenEndpoint endpoint({row.response});
    EXPECT_EQ(exchange("google", "cid", "", "", "", std::nullopt, std::string("rt"), local(endpoint)),
              std::unexpected(OAuthError::Failed))
        << row.name;
  }
}

TEST(TokenExchange, HangUpWithoutCloseNotifyEndsTheResponse) {
  // The fake drops the connection without a TLS close_notify, and the bytes read up to the hang-up
  // still count as the full response.
  FakeTokenEndpoint endpoint({json_response("{\"access_token\":\"a\"}")}, /*close_notify=*/false);
  EXPECT_EQ(exchange("google", "cid", "", "", "", std::nullopt, std::string("rt"), local(endpoint)),
            (TokenResponse{"a", "", std::nullopt, std::nullopt}));
}

TEST(TokenExchange, EmptyRefreshTokenCountsAsAbsent) {
  // Empty refresh_token and id_token strings come back as absent, not as empty values.
  FakeTokenEndpoint endpoint({json_response("{\"access_token\":\"a\",\"refresh_token\":\"\",\"id_token\":\"\"}")});
  EXPECT_EQ(exchange("google", "cid", "", "", "", std::nullopt, std::string("rt"), local(endpoint)),
            (TokenResponse{"a", "", std::nullopt, std::nullopt}));
}

TEST(TokenExchange, NoGrantOrUnknownProviderFailsWithoutARequest) {
  FakeTokenEndpoint endpoint({json_response("{\"access_token\":\"a\"}")});
  // Without either a code or a refresh token there is no grant to send.
  EXPECT_EQ(exchange("google", "cid", "", "", "", std::nullopt, std::nullopt, local(endpoint)),
            std::unexpected(OAuthError::Failed));
  // The provider name is matched with its exact case, so "Google" is unknown.
  EXPECT_EQ(exchange("Google", "cid", "", "", "", std::nullopt, std::string("rt"), local(endpoint)),
            std::unexpected(OAuthError::Failed));
  // Neither failure reached the network, because both were rejected before connecting.
  EXPECT_TRUE(endpoint.requests().empty());
}

}  // namespace
}  // namespace desktop_lib::oauth
