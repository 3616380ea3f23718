#include <gmock/gmock.h>

#include <cstdio>
#include <regex>

#include "persistence/database.h"

namespace tharvik::database {
namespace {

// Runs a command and returns what it printed, without the trailing newline.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Passwords, NewEncodingsHaveTheFormatDifferAndVerify) {
  std::string a = make_password("Senha secreta ção");
  std::string b = make_password("Senha secreta ção");
  std::regex format(R"(pbkdf2_sha256\$260000\$[A-Za-z0-9_-]{16}\$[A-Za-z0-9+/]{43}=)");
  EXPECT_TRUE(std::regex_match(a, format)) << a;
  EXPECT_EQ(a.size(), 82u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(check_password("Senha secreta ção", a));
  EXPECT_TRUE(check_password("Senha secreta ção", b));
  EXPECT_FALSE(check_password("Senha secreta cao", a));
}

TEST(Passwords, AnEncodingMadeByAnotherToolVerifiesWithItsIterationCount) {
  // Python's own PBKDF2, with the salt text itself as the salt, as the stored format says.
  std::string encoded = capture(
      "python3 -c \"import hashlib,base64,secrets;"
      "s=base64.urlsafe_b64encode(secrets.token_bytes(12)).decode();"
      "h=base64.b64encode(hashlib.pbkdf2_hmac('sha256','pão de queijo'.encode(),s.encode(),100000)).decode();"
      "print('pbkdf2_sha256\\$100000\\$'+s+'\\$'+h)\"");
  ASSERT_EQ(encoded.rfind("pbkdf2_sha256$100000$", 0), 0u) << encoded;
  EXPECT_TRUE(check_password("pão de queijo", encoded));
  EXPECT_FALSE(check_password("pao de queijo", encoded));
  // The count is honoured: the same salt and hash read with another count do not match.
  std::string other = encoded;
  other.replace(other.find("100000"), 6, "100001");
  EXPECT_FALSE(check_password("pão de queijo", other));
}

TEST(Passwords, MalformedEncodedTextsAreRejectedWithoutError) {
  std::string good = make_password("x", 1000);
  const char* cases[] = {
      "",
      "semcifrao",
      "pbkdf2_sha256$1000$saltsaltsaltsalt",  // no hash field
      "pbkdf2_sha256$mil$saltsaltsaltsalt$aGFzaA==",
      "pbkdf2_sha256$0$saltsaltsaltsalt$aGFzaA==",
      "pbkdf2_sha256$-5$saltsaltsaltsalt$aGFzaA==",
      "pbkdf2_sha256$99999999999$saltsaltsaltsalt$aGFzaA==",
  };
  for (const char* c : cases) EXPECT_FALSE(check_password("x", c)) << c;
  EXPECT_FALSE(check_password("x", good.substr(0, good.size() - 1)));  // truncated hash
  EXPECT_TRUE(check_password("x", good));
}

}  // namespace
}  // namespace tharvik::database
