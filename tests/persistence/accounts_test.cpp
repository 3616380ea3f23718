/*
 * These tests drive account creation, login and ban checks against a live database: they call the
 * asynchronous functions through run and, where the stored state matters, read the rows back over
 * a separate admin() connection. The base fixture empties the tables before each test, so a count
 * of one row or the fixed account id 1 cannot clash with an earlier test. Messages are compared
 * word for word, so rewording one in the module means changing it here too.
 */
#include <gmock/gmock.h>

#include "db_fixture.h"

namespace tharvik::database::testing {
namespace {

using ::testing::HasSubstr;

class Accounts : public DbTest {};

TEST_F(Accounts, RegistrationAndLoginWithTheirMessages) {
  // Quotes and backslashes stay text: every value is a bound parameter.
  const std::string name = "O'Brien \\\"; DROP TABLE auth_user; --";
  const std::string email = "o'brien\\@exemplo.com";
  auto created = run(create_user_async(name, "s3nh@'forte", email));
  ASSERT_TRUE(created.ok) << created.message;
  EXPECT_GT(created.user_id, 0);

  auto same_email = run(create_user_async("OutroNome", "x", email));
  EXPECT_FALSE(same_email.ok);
  EXPECT_EQ(same_email.message, "Usuário ou Email já cadastrados.");
  // The e-mail is new and only the name collides. Both collisions give one message, so it does not
  // tell which of the two values was taken.
  auto same_name = run(create_user_async(name, "x", "outro@exemplo.com"));
  EXPECT_EQ(same_name.message, "Usuário ou Email já cadastrados.");

  auto unknown = run(authenticate_user_async("ninguem@exemplo.com", "x"));
  EXPECT_FALSE(unknown.user);
  EXPECT_EQ(unknown.error, "Email não cadastrado.");
  auto wrong = run(authenticate_user_async(email, "errada"));
  EXPECT_FALSE(wrong.user);
  EXPECT_EQ(wrong.error, "Senha incorreta.");

  auto ok = run(authenticate_user_async(email, "s3nh@'forte"));
  ASSERT_TRUE(ok.user);
  EXPECT_FALSE(ok.error);
  const WireValue& row = *ok.user;
  EXPECT_EQ(row["id"].as_int(), created.user_id);
  EXPECT_EQ(row["username"].as_text(), name);
  EXPECT_EQ(row["email"].as_text(), email);
  EXPECT_EQ(row["is_active"].as_int(), 1);
  for (const char* col : {"password", "is_superuser", "is_staff", "date_joined", "last_login", "first_name",
                          "last_name"})
    EXPECT_TRUE(row.contains(col)) << col;

  // A NULL column would not read as text, so this shows that last_login holds a value after the
  // login above.
  auto stamped = admin()->query_one("SELECT last_login FROM auth_user WHERE id = ?", {created.user_id});
  EXPECT_TRUE((*stamped)["last_login"].is_text());
  // The two refused registrations must not have left rows behind.
  EXPECT_EQ(admin()->query("SELECT id FROM auth_user").size(), 1u);
}

// An e-mail over the server's packet limit makes it drop that connection; the pool must not
// lend the dead connection to the next caller (a save, say).
TEST_F(Accounts, AnOversizedQueryNeverLeavesADeadConnectionInThePool) {
  run(create_user_async("Pacote", "senha", "pacote@teste.local"));
  auto limit = admin()->query_one("SELECT @@max_allowed_packet AS m");
  // The limit is read as text, or as an integer when the text is empty. The extra 1024 makes the
  // e-mail alone exceed it: a limit of 16777216 gives 16778240 characters.
  std::size_t huge = static_cast<std::size_t>(std::stoll((*limit)["m"].as_text().empty() ? std::to_string((*limit)["m"].as_int()) : (*limit)["m"].as_text())) + 1024;
  for (int i = 0; i < 3; ++i) {
    try {
      // A DbError and a normal return are both accepted here; only the logins that follow decide
      // the test.
      run(authenticate_user_async(std::string(huge, 'a') + "@x.y", "senha"));
    } catch (const DbError&) {
    }
  }
  // Every connection of the pool is used again: none of them may be the dead one.
  for (int i = 0; i < 12; ++i) {
    auto ok = run(authenticate_user_async("pacote@teste.local", "senha"));
    EXPECT_TRUE(ok.user) << i << ": " << ok.error.value_or("");
  }
}

TEST_F(Accounts, MalformedStoredPasswordFailsAsWrongPassword) {
  // The stored text has two fields where check_password expects four (scheme, count, salt, hash).
  // The login tries exactly the part after the dollar sign, which must not pass as a plain match.
  admin()->execute("INSERT INTO auth_user (username, email, password) VALUES ('velho', 'velho@x', 'md5$abc')");
  auto r = run(authenticate_user_async("velho@x", "abc"));
  EXPECT_FALSE(r.user);
  EXPECT_EQ(r.error, "Senha incorreta.");
}

TEST_F(Accounts, UpdateLastLoginStampsTheAccount) {
  auto created = run(create_user_async("carimbo", "x", "carimbo@x"));
  ASSERT_TRUE(created.ok);
  update_last_login(created.user_id);
  auto row = admin()->query_one("SELECT last_login FROM auth_user WHERE id = ?", {created.user_id});
  // Only the ten characters of the date are compared, so the time of day may differ between the
  // stamp and the check.
  EXPECT_EQ((*row)["last_login"].as_text().substr(0, 10), local_time_text().substr(0, 10));
}

class Bans : public DbTest {
 protected:
  // Account 1 is inserted on the first call and reused afterwards, so one test can ban several
  // names. No value in expires means a permanent ban.
  void ban(const std::string& who, const std::optional<std::string>& expires) {
    auto c = admin();
    if (c->query("SELECT id FROM auth_user WHERE id = 1").empty())
      c->execute("INSERT INTO auth_user (id, username, email, password) VALUES (1, 'conta', 'conta@x', 'p')");
    c->execute(
        "INSERT INTO players (user_id, username, is_banned, ban_reason, ban_expires_at) VALUES (1, ?, 1, ?, ?)",
        {who, "Uso de 'bot' \\ trapaça", expires});
  }
};

TEST_F(Bans, AnExpiredBanLiftsItselfAndKeepsItsReason) {
  ban("Expirado", local_time_text(-1));
  auto s = run(check_ban_status_async("Expirado"));
  EXPECT_FALSE(s.banned);
  EXPECT_FALSE(s.reason);
  // The status check itself writes the lifted ban back. The reason is absent from the returned
  // status but stays in the row.
  auto row = admin()->query_one("SELECT is_banned, ban_reason FROM players WHERE username = 'Expirado'");
  EXPECT_EQ((*row)["is_banned"].as_int(), 0);
  EXPECT_EQ((*row)["ban_reason"].as_text(), "Uso de 'bot' \\ trapaça");
}

TEST_F(Bans, BansWithoutExpiryOrInTheFutureHold) {
  ban("Permanente", std::nullopt);
  ban("Futuro", local_time_text(3600));
  auto perm = run(check_ban_status_async("Permanente"));
  EXPECT_TRUE(perm.banned);
  EXPECT_EQ(perm.reason, "Uso de 'bot' \\ trapaça");
  EXPECT_FALSE(perm.expires_at);
  auto fut = run(check_ban_status_async("Futuro"));
  EXPECT_TRUE(fut.banned);
  ASSERT_TRUE(fut.expires_at);
  // Date, space and time make 10 + 1 + 8 = 19 characters, so the text carries no fractional
  // seconds.
  EXPECT_EQ(fut.expires_at->size(), 19u);
  EXPECT_FALSE(run(check_ban_status_async("Ninguém")).banned);
}

}  // namespace
}  // namespace tharvik::database::testing
