/*
 * Pins the exact text of the content security policy built from a configuration, and which shell
 * calls and addresses are open to the page.
 */
#include <gtest/gtest.h>

#include "shell/policy.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// The text is compared whole, so a changed source or a changed order of directives fails. The two
// configured origins belong in connect-src alone, the website's before the configurator's.
TEST(Policy, ContentSecurityPolicyInItsOrder) {
    AppConfig c;
    c.website_origin = "https://www.example.test";
    c.configurator_origin = "https://cfg.example.test";
    EXPECT_EQ(content_security_policy(c),
              "base-uri 'self'; connect-src 'self' ipc: https://www.example.test "
              "https://cfg.example.test http://127.0.0.1:* http://localhost:* ws://localhost:*; "
              "default-src 'self'; font-src 'self' data:; form-action 'none'; frame-ancestors "
              "'none'; img-src 'self' data: blob:; object-src 'none'; script-src 'self'; "
              "style-src 'self' 'unsafe-inline'");
}

TEST(Policy, ShellServicesAllowList) {
    EXPECT_EQ(shell_access("app", "version"), ShellAccess::allowed);
    EXPECT_EQ(shell_access("window", "destroy"), ShellAccess::allowed);
    EXPECT_EQ(shell_access("log", "log"), ShellAccess::allowed);
    // Access is decided for each method, not for the service: window allows destroy but refuses
    // setTitle and close.
    EXPECT_EQ(shell_access("window", "setTitle"), ShellAccess::refused);
    EXPECT_EQ(shell_access("window", "close"), ShellAccess::refused);
    EXPECT_EQ(shell_access("fs", "readFile"), ShellAccess::refused);
    EXPECT_EQ(shell_access("opener", "openPath"), ShellAccess::refused);
    EXPECT_TRUE(page_may_open_url("https://example.test/"));
    EXPECT_TRUE(page_may_open_url("mailto:support@example.test"));
    // Well-formed URLs too, but a local file and a script must not be opened for the page.
    EXPECT_FALSE(page_may_open_url("file:///etc/passwd"));
    EXPECT_FALSE(page_may_open_url("javascript:alert(1)"));
}

} // namespace
} // namespace hvn
