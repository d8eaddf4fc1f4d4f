/*
 * Checks how a server's reply body is shortened and stripped of secrets before it is quoted.
 * body_excerpt must cut long bodies on a character boundary and add their full size, and
 * redact_token_body must blank secret values in JSON and form text while leaving the rest
 * unchanged. token_body_excerpt joins the two, and the last test shows that redaction has to come
 * before the cut.
 */
#include "core/provider/quoted_body.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/unicode.h"

namespace mq::provider {
namespace {

TEST(BodyExcerptTest, LongBodiesAreCutBeforeAWholeCharacterAndNameTheirSize) {
  struct Row {
    const char* name;
    std::string body;
    size_t kept;  // bytes of the body the excerpt keeps
  };
  // One byte and then two-byte characters, so each character starts at an odd offset and an even
  // limit falls inside one. The body is 1 + 2000 * 2 = 4001 bytes long.
  const std::string cut_in_two_byte = "a" + [] {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "\xC3\xA9";  // é
    return text;
  }();
  // Characters start at multiples of three in a body of 3 + 1000 * 3 = 3003 bytes. The row
  // expecting two bytes less than the limit holds only while the limit is below that size and
  // leaves a remainder of 2 when divided by 3; check both rows when changing kQuotedBodyBytes.
  const std::string cut_in_three_byte = "abc" + [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "\xE6\x97\xA5";  // 日
    return text;
  }();
  const Row rows[] = {
      {"short", "Bad Gateway", 11},
      {"exactly the limit", std::string(kQuotedBodyBytes, 'x'), kQuotedBodyBytes},
      {"four megabytes", std::string(4 * 1024 * 1024, 'x'), kQuotedBodyBytes},
      {"inside a two-byte character", cut_in_two_byte, kQuotedBodyBytes - 1},
      {"inside a three-byte character", cut_in_three_byte, kQuotedBodyBytes - 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string excerpt = body_excerpt(row.body);
    EXPECT_TRUE(util::is_valid_utf8(excerpt));
    EXPECT_EQ(excerpt.substr(0, row.kept), row.body.substr(0, row.kept));
    if (row.body.size() <= kQuotedBodyBytes) {
      // A body of exactly the limit still counts as short, so it gets no ellipsis and no size.
      EXPECT_EQ(excerpt, row.body);
    } else {
      // The size is that of the whole body, not of the part kept: the four-megabyte row ends in
      // "(4194304 bytes)".
      EXPECT_EQ(excerpt.substr(row.kept), "\u2026 (" + std::to_string(row.body.size()) + " bytes)");
    }
  }
}

TEST(RedactTokenBodyTest, HidesEverySecretAFormOrJsonBodyCarries) {
  struct Row {
    const char* name;
    const char* body;
    const char* expected;
  };
  // A name counts only where a value follows it: after a quoted JSON name and a colon, or after
  // "=" or its encoded form "%3D". So "refresh_token" as the value of grant_type stays. A form
  // value ends at "&", "%26", a quote, "<" or a line break, but runs on through "%2F", slashes and
  // plus signs. Text cut off inside a JSON string is hidden to its end and given a closing quote.
  // "error_code" and "device_code" stay because "code" must be the whole name.
  const Row rows[] = {
      {"JSON tokens", R"({"access_token":"ya29.secret","refresh_token" : "1//r","scope":"s"})",
       R"({"access_token":"[REDACTED]","refresh_token" : "[REDACTED]","scope":"s"})"},
      {"escaped quote inside", R"({"access_token" : "sl.A\"b","x":1})", R"({"access_token" : "[REDACTED]","x":1})"},
      {"not a string", R"({"access_token":12345,"x":1})", R"({"access_token":[REDACTED],"x":1})"},
      {"cut off text", R"({"access_token":"ya29.cut)", R"({"access_token":"[REDACTED]")"},
      {"secret name as a value", R"({"x":"access_token","refresh_token":"r1"})",
       R"({"x":"access_token","refresh_token":"[REDACTED]"})"},
      {"JSON name inside a message", R"({"error":"\"access_token\":\"kept\""})",
       R"({"error":"\"access_token\":\"kept\""})"},
      {"code exchange members", R"({"code":"c-1","code_verifier":"v-1","client_secret":"s-1","error":"x"})",
       R"({"code":"[REDACTED]","code_verifier":"[REDACTED]","client_secret":"[REDACTED]","error":"x"})"},
      {"refresh form echoed", "Bad request: grant_type=refresh_token&refresh_token=1%2F%2F0secret&client_id=app",
       "Bad request: grant_type=refresh_token&refresh_token=[REDACTED]&client_id=app"},
      {"code exchange form echoed",
       "code=c-2&grant_type=authorization_code&code_verifier=v-2&redirect_uri=http%3A%2F%2Flocalhost&client_secret=s-2",
       "code=[REDACTED]&grant_type=authorization_code&code_verifier=[REDACTED]&redirect_uri=http%3A%2F%2Flocalhost&"
       "client_secret=[REDACTED]"},
      {"form in an HTML page", "<pre>grant_type=refresh_token&amp;refresh_token=r-3</pre>",
       "<pre>grant_type=refresh_token&amp;refresh_token=[REDACTED]</pre>"},
      {"form inside a JSON string", R"({"error":"bad","request":"refresh_token=r-4&access_token=a-4"})",
       R"({"error":"bad","request":"refresh_token=[REDACTED]&access_token=[REDACTED]"})"},
      {"form encoded once more", "body=grant_type%3Drefresh_token%26refresh_token%3Dr-5%26client_id%3Dapp",
       "body=grant_type%3Drefresh_token%26refresh_token%3D[REDACTED]%26client_id%3Dapp"},
      {"decoded slashes and plus signs", "refresh_token=1//0a+b/c=\n", "refresh_token=[REDACTED]\n"},
      {"names inside longer names", "error_code=5&device_code=d&codes=1&my_access_token_hint=x",
       "error_code=5&device_code=d&codes=1&my_access_token_hint=x"},
      {"empty value", "code=&state=s", "code=&state=s"},
      {"nothing secret", "Bad Gateway", "Bad Gateway"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(redact_token_body(row.body), row.expected) << row.name;
  }
}

TEST(TokenBodyExcerptTest, RedactsTheWholeBodyAndNamesTheSizeReceived) {
  // A refresh token that straddles the cut must not leave its first bytes in the excerpt.
  const std::string body =
      std::string(kQuotedBodyBytes - 20, 'x') + "&refresh_token=SECRETSECRETSECRET&more=" + std::string(4096, 'y');
  const std::string excerpt = token_body_excerpt(body);
  // The filler ends 20 bytes before the limit and "&refresh_token=" takes 15, so the secret starts
  // 5 bytes before the cut. Cutting first would leave "SECRE", which this search would find.
  EXPECT_EQ(excerpt.find("SECR"), std::string::npos) << excerpt;
  // The size must be that of the body as received. Redaction replaces 18 characters with 10, so
  // measuring afterwards would give 8 bytes too few.
  EXPECT_TRUE(excerpt.ends_with("\u2026 (" + std::to_string(body.size()) + " bytes)")) << excerpt;
  EXPECT_EQ(token_body_excerpt(R"({"refresh_token":"r"})"), R"({"refresh_token":"[REDACTED]"})");
}

}  // namespace
}  // namespace mq::provider
