// Detached process start and the per-user credential storage.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"
#include "secret_service.h"

namespace tharvik::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates a folder with a unique name and deletes it with all its contents at the end of the
// scope.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "tharvik-platform-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the writable buffer of t
    // and not a literal.
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until the file contains the word end, which the script writes last. The file's existence
// alone would not do, as it appears before the script has finished writing.
bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p) && slurp(p).find("end") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(StartDetached, PassesEachArgumentVerbatimInTheWorkingFolder) {
  TempDir dir;
  fs::path script = dir.path / "prog";
  {
    // The inner scope closes the stream before the script is started; the content might otherwise
    // still sit in the buffer, and Linux refuses to execute a file that is open for writing.
    std::ofstream s(script);
    // The output has one line per argument, then the working folder, the session id and the end
    // marker.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > out.txt\npwd >> out.txt\n"
         "ps -o sid= -p $$ | tr -d ' ' >> out.txt\necho end >> out.txt\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  // Each argument would change if a shell or a word splitter handled it: quotes, a command
  // substitution, a space with a semicolon, an empty string and brackets. An executed substitution
  // would also leave a file named pwned in the folder.
  std::vector<std::string> args = {"it's \"quoted\"", "$(touch pwned)", "a b;c", "", "[exec x]"};
  auto err = start_detached(script.string(), args, dir.path.string());
  ASSERT_FALSE(err) << *err;
  ASSERT_TRUE(wait_for_file(dir.path / "out.txt", 10s));
  std::string out = slurp(dir.path / "out.txt");
  std::string expect;
  for (const auto& a : args) expect += a + "\n";
  // Symbolic links in the temporary path are resolved here, to match the folder as the script
  // reports it.
  expect += fs::canonical(dir.path).string() + "\n";
  EXPECT_EQ(out.substr(0, expect.size()), expect);
  // A session of its own, not ours.
  std::string sid = out.substr(expect.size(), out.find('\n', expect.size()) - expect.size());
  EXPECT_NE(sid, std::to_string(getsid(0)));
  EXPECT_FALSE(fs::exists(dir.path / "pwned"));
}

TEST(StartDetached, ReportsAProgramThatCannotRun) {
  TempDir dir;
  auto err = start_detached((dir.path / "missing").string(), {"x"}, dir.path.string());
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("No such file"), std::string::npos) << *err;
  fs::path plain = dir.path / "plain.txt";
  // A newly created file has no execute permission, so this one exists but cannot be started,
  // unlike the missing program above.
  std::ofstream(plain) << "not a program";
  err = start_detached(plain.string(), {}, dir.path.string());
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("Permission denied"), std::string::npos) << *err;
  err = start_detached("/bin/true", {}, (dir.path / "no-such-dir").string());
  EXPECT_TRUE(err);
}

TEST(SecretStorage, StoreLookupReplaceRemove) {
  test::PrivateSecretService service;
  ASSERT_FALSE(service.address().empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", service.address().c_str(), 1);
  // The process id keeps the entry name distinct between test processes.
  std::string entry = "tharvik-platform-test:" + std::to_string(getpid());
  // The keyring daemon needs a moment to claim its bus name.
  auto end = std::chrono::steady_clock::now() + 10s;
  // The store call doubles as the readiness check and is repeated for up to 10 seconds. If it
  // never succeeds, the lookup below fails the test.
  while (!secret_store(entry, "test", "first") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(secret_lookup(entry).value, "first");
  // Storing under the same entry must replace the secret. The non-ASCII letter checks that the
  // bytes come back unchanged.
  ASSERT_TRUE(secret_store(entry, "test", "sëcond"));
  auto r = secret_lookup(entry);
  EXPECT_EQ(r.state, SecretLookup::Found);
  EXPECT_EQ(r.value, "sëcond");
  EXPECT_TRUE(secret_remove(entry));
  EXPECT_EQ(secret_lookup(entry).state, SecretLookup::Missing);
}

TEST(SecretStorage, NoSessionBusMeansUnavailable) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the pointer from getenv may no longer be valid once the environment is changed.
  std::string saved = old ? old : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_FALSE(secret_store("tharvik-platform-test:nobus", "t", "x"));
  // Unavailable is kept apart from Missing, so a caller can tell that storage could not be asked
  // from an entry that does not exist.
  EXPECT_EQ(secret_lookup("tharvik-platform-test:nobus").state, SecretLookup::Unavailable);
  if (old) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
}  // namespace tharvik::platform
