#include "desktop/commands/web_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mq::desktop::commands {
namespace {

TEST(WebLink, AcceptsAbsoluteHttpAndHttpsAddressesOnly) {
  struct Case {
    std::string text;
    bool openable;
  };
  const std::vector<Case> cases = {
      {"https://example.org", true},
      {"http://example.org/path?q=1#frag", true},
      {"HTTPS://Example.ORG/", true},
      {"https://user:pass@example.org:8443/x", true},
      {"http://127.0.0.1:8080/", true},
      {"http://[::1]:3000/cb", true},
      {"https://b\xc3\xbc"
       "cher.example/",
       true},
      {"https://example.org/%41?x=%zz", true},
      {"https://", false},
      {"https:///path", false},
      {"https:example.org", false},
      {"https://:443/", false},
      {"https://@example.org/", false},
      {"https://example.org:99999/", false},
      {"https://example.org:8o/", false},
      {"https://exa mple.org/", false},
      {"https://example.org/a\tb", false},
      {"https://example.org/\x7f", false},
      {"https://example.org/\xff", false},
      {"https://evil.example\\@good.example/", false},
      {"https://[::1/", false},
      {" https://example.org", false},
      {"ftp://example.org/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.org", false},
      {"--help", false},
      {"-https://example.org", false},
      {"example.org", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_openable_web_link(c.text), c.openable) << c.text;
}

}  // namespace
}  // namespace mq::desktop::commands
