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
  // Redeemed in the opposite order of issue, so a redeem that simply took the oldest or newest
  // token would return the wrong account.
  EXPECT_EQ(redeem_login_token(*c, b), 42);
  EXPECT_EQ(redeem_login_token(*c, a), 41);
  EXPECT_EQ(redeem_login_token(*c, a), std::nullopt) << "a token is used up by its first redeem";
  // Only the digest is stored.
  EXPECT_TRUE(c->query("SELECT * FROM login_tokens WHERE token_hash = ?", {a}).empty());
}

TEST_F(LoginTokens, RefusedTokens) {
  auto c = admin();
  // The order matters: the UPDATE has no WHERE clause and expires every stored token, so the valid
  // one must be issued after it.
  std::string expired = issue_login_token(*c, 7, 60, "mundo-a");
  c->execute("UPDATE login_tokens SET expires_at = UTC_TIMESTAMP() - INTERVAL 1 SECOND");
  std::string good = issue_login_token(*c, 7, 60, "mundo-a");
  std::string upper = good;
  // The cast to unsigned char is required because toupper is undefined for negative char values.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Each case pairs a token with the reason it must be refused, which is printed on failure. The
  // length cases sit one digit either side of 64, and the last one carries SQL that would match
  // every row if it were pasted into the query.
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
  // Redeemed last on purpose: a refusal that consumed or deleted the valid token, for instance by
  // matching its prefix, would show up here.
  EXPECT_EQ(redeem_login_token(*c, good), 7) << "the refusals above left the valid token alone";
}

TEST_F(LoginTokens, AsyncIssueAndRedeemThroughThePool) {
  auto token = run(issue_login_token_async(9, 60, "mundo-b"));
  // Issuing returns an optional, so it must be checked before the token is dereferenced below.
  ASSERT_TRUE(token);
  EXPECT_EQ(run(redeem_login_token_async(*token)), 9);
  EXPECT_EQ(run(redeem_login_token_async(*token)), std::nullopt);
}

}  // namespace
}  // namespace tharvik::database::testing

namespace tharvik::database::testing {
namespace {

// Starts each test with no claims and exactly two servers, A and B, both just seen. The tests make
// a server look dead by moving its seen_at back, so nothing has to wait.
class CharacterClaims : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // After a skip in the base SetUp there may be no database, so no connection is opened.
    if (IsSkipped()) return;
    c = admin();
    // Leftover claims or servers from an earlier test would change who is granted a character, so
    // both tables are emptied first.
    c->execute("DELETE FROM character_claims");
    c->execute("DELETE FROM game_servers");
    server_heartbeat(*c, "A", "Vesper (EUA)", "10.0.0.1");
    server_heartbeat(*c, "B", "Aurora", "10.0.0.2");
  }
  std::unique_ptr<Connection> c;
};

TEST_F(CharacterClaims, AHeldCharacterIsHandedOverByItsHolderOnly) {
  EXPECT_TRUE(claim_character(*c, "Ana", "A").granted);
  EXPECT_TRUE(claim_character(*c, "Ana", "A").granted) << "the holder may claim again";
  EXPECT_TRUE(wanted_claims(*c, "A").empty());

  // A refused claim does two things: it names the current holder and leaves a request that the
  // holder finds through wanted_claims.
  auto asked = claim_character(*c, "Ana", "B");
  EXPECT_FALSE(asked.granted);
  EXPECT_EQ(asked.holder, "A");
  EXPECT_THAT(wanted_claims(*c, "A"), ::testing::ElementsAre("Ana"));
  EXPECT_FALSE(claim_character(*c, "Ana", "B").granted) << "still held until A lets go";

  release_character(*c, "Ana", "B");  // not the holder: B only withdraws its request
  EXPECT_TRUE(wanted_claims(*c, "A").empty());
  EXPECT_FALSE(claim_character(*c, "Ana", "B").granted);

  release_character(*c, "Ana", "A");  // after A's save landed
  // B's earlier request is still open when A releases, and claiming now succeeds and leaves no
  // request behind for A.
  EXPECT_TRUE(claim_character(*c, "Ana", "B").granted);
  EXPECT_TRUE(wanted_claims(*c, "A").empty());
  EXPECT_FALSE(claim_character(*c, "Ana", "A").granted) << "now B holds it";

  // Two releases in a row: the first passes the claim from B to A because A's refused claim
  // counted as a request, and the second, by the new holder, ends it. The claim after them
  // therefore starts afresh.
  release_character(*c, "Ana", "B");
  release_character(*c, "Ana", "A");  // A asked meanwhile, so B handed it to A
  EXPECT_TRUE(claim_character(*c, "Ana", "A").granted);
  release_character(*c, "Ana", "A");  // nobody asked: the claim goes
  EXPECT_TRUE(c->query("SELECT * FROM character_claims").empty());
}

TEST_F(CharacterClaims, ADeadHolderLosesItsClaims) {
  EXPECT_TRUE(claim_character(*c, "Bia", "A").granted);
  // This holder never sent a heartbeat, so it has no row in game_servers at all, unlike A, whose
  // row is merely old.
  EXPECT_TRUE(claim_character(*c, "Caio", "never-seen").granted);
  c->execute("UPDATE game_servers SET seen_at = UTC_TIMESTAMP() - INTERVAL 60 SECOND WHERE server_id = 'A'");
  // The last argument is the limit on silence: A was last seen 60 seconds ago, well over 10, so
  // its claim on Bia can be taken. The default limit is not tested here.
  EXPECT_TRUE(claim_character(*c, "Bia", "B", 10).granted) << "A was not seen for a minute";
  EXPECT_TRUE(claim_character(*c, "Caio", "B", 10).granted) << "a holder never seen counts as dead";
  // A new heartbeat makes A alive again but does not give back claims that were taken over in the
  // meantime.
  server_heartbeat(*c, "A", "Vesper (EUA)", "10.0.0.1");
  EXPECT_FALSE(claim_character(*c, "Bia", "A").granted) << "A came back, but B holds Bia now";
}

TEST_F(CharacterClaims, AStoppingServerHandsOverWhatWasAskedForAndDropsTheRest) {
  EXPECT_TRUE(claim_character(*c, "Ana", "A").granted);
  EXPECT_TRUE(claim_character(*c, "Bia", "A").granted);
  EXPECT_TRUE(claim_character(*c, "Caio", "B").granted);
  // This refused claim is what makes Ana differ from Bia: both are held by A, but only Ana has
  // someone waiting when A stops.
  EXPECT_FALSE(claim_character(*c, "Ana", "B").granted);
  EXPECT_THAT(held_characters(*c, "A"), ::testing::UnorderedElementsAre("Ana", "Bia"));
  // Afterwards A holds nothing, B holds Ana along with its own Caio, and Bia has no holder, so the
  // next to ask gets her.
  release_server_claims(*c, "A");
  EXPECT_TRUE(held_characters(*c, "A").empty());
  EXPECT_THAT(held_characters(*c, "B"), ::testing::UnorderedElementsAre("Ana", "Caio")) << "Ana went to who asked";
  EXPECT_TRUE(claim_character(*c, "Bia", "B").granted) << "nobody asked for Bia: her claim went";
}

TEST_F(CharacterClaims, AWorldsAddressIsThatOfALiveServer) {
  EXPECT_EQ(world_address(*c, "Aurora"), "10.0.0.2");
  EXPECT_EQ(world_address(*c, "Vesper (EUA)"), "10.0.0.1");
  EXPECT_EQ(world_address(*c, "Nenhum"), std::nullopt);
  // Only B's heartbeat is aged. The row and its address are still there, so the empty answer below
  // comes from the age check and not from a missing server.
  c->execute("UPDATE game_servers SET seen_at = UTC_TIMESTAMP() - INTERVAL 60 SECOND WHERE server_id = 'B'");
  EXPECT_EQ(world_address(*c, "Aurora", 10), std::nullopt) << "its only server went quiet";
}

}  // namespace
}  // namespace tharvik::database::testing
