// Login tokens in the database: one use, bound to its account, short-lived.
#include <gmock/gmock.h>

#include "db_fixture.h"
#include "persistence/sessions.h"

namespace tharvik::database::testing {
namespace {

class LoginTokens : public DbTest {};

TEST_F(LoginTokens, ATokenNamesItsAccountAndIsAcceptedOnce) {
  auto c = admin();
  std::string a = issue_login_token(*c, 41, 60, "mundo-a");
  std::string b = issue_login_token(*c, 42, 60, "mundo-a");
  EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(a, b);
  EXPECT_EQ(redeem_login_token(*c, b), 42);
  EXPECT_EQ(redeem_login_token(*c, a), 41);
  EXPECT_EQ(redeem_login_token(*c, a), std::nullopt) << "a token is used up by its first redeem";
  // Only the digest is stored.
  EXPECT_TRUE(c->query("SELECT * FROM login_tokens WHERE token_hash = ?", {a}).empty());
}

TEST_F(LoginTokens, RefusedTokens) {
  auto c = admin();
  std::string expired = issue_login_token(*c, 7, 60, "mundo-a");
  c->execute("UPDATE login_tokens SET expires_at = UTC_TIMESTAMP() - INTERVAL 1 SECOND");
  std::string good = issue_login_token(*c, 7, 60, "mundo-a");
  std::string upper = good;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::pair<std::string, const char*> cases[] = {
      {expired, "expired"},
      {std::string(64, '0'), "never issued"},
      {"", "empty"},
      {good.substr(0, 63), "one digit short"},
      {good + "0", "one digit long"},
      {upper, "upper case"},
      {"' OR 1=1 -- " + std::string(52, 'a'), "not hex"},
  };
  for (const auto& [token, why] : cases) EXPECT_EQ(redeem_login_token(*c, token), std::nullopt) << why;
  EXPECT_EQ(redeem_login_token(*c, good), 7) << "the refusals above left the valid token alone";
}

TEST_F(LoginTokens, AsyncIssueAndRedeemThroughThePool) {
  auto token = run(issue_login_token_async(9, 60, "mundo-b"));
  ASSERT_TRUE(token);
  EXPECT_EQ(run(redeem_login_token_async(*token)), 9);
  EXPECT_EQ(run(redeem_login_token_async(*token)), std::nullopt);
}

}  // namespace
}  // namespace tharvik::database::testing
