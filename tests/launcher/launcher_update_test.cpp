// The real launcher against a local HTTPS update host with a test certificate authority.
#include <gtest/gtest.h>

#include <regex>

#include "harness.h"

namespace tharvik::test {
namespace {

// Runs the real launcher under Xvfb against a local HTTPS host and judges it by its status lines,
// its console text, the requests the host recorded and the files left in the install folder. A
// test usually publishes files, writes the manifest, starts a run and waits for the login screen,
// or for the process to exit after a self-update, before it checks the results. The install folder
// and request log last for the whole test, so a second run sees what the first one left. The
// account port is a closed one, since no test here logs in.
struct UpdateTest : ::testing::Test {
  Xvfb x;
  HttpsServer server;
  TempDir dir{"install"};
  fs::path install = dir.path / "game";

  // Returns the run unstarted, so a test can still read files such as the executable beforehand.
  // An empty ca is replaced by the host's own authority, which is why the untrusted-certificate
  // case builds its LauncherRun directly.
  std::unique_ptr<LauncherRun> launcher(const std::string& ca = "") {
    auto run = std::make_unique<LauncherRun>(install, x.display);
    run->write_settings(server.base_url(), closed_port(), ca.empty() ? server.ca_file.string() : ca);
    return run;
  }
  void publish(const std::string& path, const std::string& content) {
    write_file(server.downloads() / path, content);
  }
  // Builds the JSON by hand and escapes backslashes only, so keys must not contain quotes. The
  // size is 1 whatever the content, so a launcher that enforced it would fail these tests. An
  // empty list gives {}.
  void manifest(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string j = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string key;
      for (char c : entries[i].first) key += c == '\\' ? std::string("\\\\") : std::string(1, c);
      j += (i ? ", " : "") + std::string("\"") + key + "\": {\"hash\": \"" + entries[i].second + "\", \"size\": 1}";
    }
    write_file(server.downloads() / "version.json", j + "}");
  }
  // Cuts the 7 characters of the STATUS prefix and its tab, leaving the percentage, a tab and the
  // text.
  std::vector<std::string> statuses(const LauncherRun& run) {
    std::vector<std::string> out;
    for (const auto& l : run.lines())
      if (l.rfind("STATUS\t", 0) == 0) out.push_back(l.substr(7));
    return out;
  }
  // Compares whole paths, so a request carrying a nocache query is not counted under the plain
  // path.
  int count_requests(const std::string& path) {
    int n = 0;
    for (const auto& p : server.requested_paths()) n += p == path;
    return n;
  }
};

TEST_F(UpdateTest, ManifestPathsAreFilteredNormalisedAndUpperCaseHashesRefetched) {
  std::string png = "new picture", upper = "upper-case hash", same = "already here";
  publish("assets/new.png", png);
  publish("data/upper.txt", upper);
  // Resolves to a file beside the download folder, not in it.
  publish("../outside.txt", "must not arrive");
  publish("servers.json", "[{\"name\": \"Mundo A\", \"ip\": \"127.0.0.1\", \"port\": 5555}]");
  // The digest is right and only its letter case differs. The file is therefore accepted after
  // download, yet judged outdated again on the next start.
  std::string up_hash = sha256_hex(upper);
  for (char& c : up_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish("assets/mapa ção.png", "spaced");
  manifest({{"assets\\new.png", sha256_hex(png)},
            {"assets\\mapa ção.png", sha256_hex("spaced")},
            {"SERVERS.JSON", "0000"},
            {"../outside.txt", "0000"},
            {"data/upper.txt", up_hash},
            {"same.txt", sha256_hex(same)}});
  // Differs from the published list, so an overwrite would show.
  write_file(install / "servers.json", "local copy");
  write_file(install / "same.txt", same);

  // The second start separates lasting from repeated work: new.png stays at one request, while
  // upper.txt reaches two.
  for (int start = 1; start <= 2; ++start) {
    auto run = launcher();
    run->start();
    ASSERT_FALSE(run->wait_line("SCREEN\tlogin").empty()) << run->console_text();
    EXPECT_EQ(read_file(install / "assets" / "new.png"), png);
    EXPECT_EQ(read_file(install / "assets" / "mapa ção.png"), "spaced");
    EXPECT_EQ(read_file(install / "data" / "upper.txt"), upper);
    EXPECT_EQ(count_requests("/static/downloads/data/upper.txt"), start) << "an upper-case hash never matches";
    EXPECT_EQ(count_requests("/static/downloads/assets/new.png"), 1);
    auto console = run->console_text();
    EXPECT_EQ(console.find("Update necessário: same.txt"), std::string::npos);
    // The console names the manifest key as written, backslash included, and only on the start
    // that fetches it.
    EXPECT_EQ(console.find("Update necessário: assets\\new.png") != std::string::npos, start == 1);
  }
  EXPECT_EQ(read_file(install / "servers.json"), "local copy");
  EXPECT_FALSE(fs::exists(dir.path / "outside.txt"));
  EXPECT_EQ(count_requests("/static/downloads/same.txt"), 0);
  for (const auto& p : server.requested_paths()) {
    EXPECT_EQ(p.find("outside"), std::string::npos);
    if (p.rfind("/static/downloads/servers.json", 0) == 0) {  // only the live list, never as a download
      EXPECT_TRUE(std::regex_match(p, std::regex(R"(/static/downloads/servers\.json\?nocache=\d+)"))) << p;
    }
  }
  // The manifest request carries the no-cache query and headers.
  bool seen = false;
  for (const auto& l : server.request_lines())
    if (std::regex_search(l, std::regex(R"("path": "/static/downloads/version\.json\?nocache=\d+")"))) {
      seen = true;
      EXPECT_NE(l.find("\"User-Agent\": \"Mozilla/5.0\""), std::string::npos);
      EXPECT_NE(l.find("\"Cache-Control\": \"no-cache\""), std::string::npos);
      EXPECT_NE(l.find("\"Pragma\": \"no-cache\""), std::string::npos);
    }
  EXPECT_TRUE(seen);
}

TEST_F(UpdateTest, ProgressOverFourFilesAndOnlyServersJson) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 4; ++i) {
    std::string name = "f" + std::to_string(i) + ".bin", content(1000 + i, char('a' + i));
    publish(name, content);
    entries.push_back({name, sha256_hex(content)});
  }
  manifest(entries);
  {
    auto run = launcher();
    run->start();
    ASSERT_FALSE(run->wait_line("SCREEN\tlogin").empty());
    // Each file reports its share before it is fetched: with four files, 0, 25, 50 and 75, then
    // 100 on completion. The colon in the filter keeps out the opening (0/4) line, which would add
    // a second 0.
    std::vector<std::string> progress;
    for (const auto& s : statuses(*run))
      if (s.find("\tBaixando: ") != std::string::npos || s.find("Atualização Completa!") != std::string::npos)
        progress.push_back(split(s)[0]);
    EXPECT_EQ(progress, (std::vector<std::string>{"0", "25", "50", "75", "100"}));
    auto all = statuses(*run);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "0\tConectando ao servidor...");
    EXPECT_EQ(all[1], "10\tVerificando arquivos...");
    EXPECT_EQ(all[2], "0\tBaixando atualização (0/4)");
  }
  // servers.json is skipped even when it is the only entry and absent locally, so nothing is left
  // to download.
  manifest({{"servers.json", "abc"}});
  {
    auto run = launcher();
    run->start();
    ASSERT_FALSE(run->wait_line("SCREEN\tlogin").empty());
    EXPECT_EQ(statuses(*run).back(), "100\tJogo Atualizado.");
    EXPECT_FALSE(fs::exists(install / "servers.json"));
  }
  // An entry without a hash is an unexpected manifest: the check gives up, files untouched.
  write_file(server.downloads() / "version.json", R"({"f0.bin": {"hash": "00"}, "f1.bin": {"size": 3}})");
  // The hash 00 given for f0.bin would normally call for a download, so unchanged content shows
  // that one bad entry stops the whole update.
  std::string f0 = read_file(install / "f0.bin");
  auto run = launcher();
  run->start();
  ASSERT_FALSE(run->wait_line("SCREEN\tlogin").empty());
  EXPECT_EQ(statuses(*run).back(), "0\tErro desconhecido na atualização.");
  EXPECT_EQ(read_file(install / "f0.bin"), f0);
}

TEST_F(UpdateTest, UnreachableOrUntrustedHostShowsConnectionErrorThenLogin) {
  // The host serves a valid manifest, so in the second case only the certificate can cause the
  // failure.
  manifest({});
  struct Case {
    const char* name;
    std::string base_url;
    std::string ca;
  } cases[] = {{"nothing listening", "https://127.0.0.1:" + std::to_string(closed_port()) + "/static/downloads", ""},
               {"certificate not trusted", server.base_url(), ""}};
  for (const auto& c : cases) {
    LauncherRun run(install, x.display);
    run.write_settings(c.base_url, closed_port(), c.ca);
    run.start();
    std::string line = run.wait_line("STATUS\t0\tErro Conexão: ");
    ASSERT_FALSE(line.empty()) << c.name << run.console_text();
    std::string shown = line.substr(std::string("STATUS\t0\tErro Conexão: ").size());
    EXPECT_GT(shown.size(), 0u) << c.name;
    // The screen shows at most 40 bytes of the error; the console line is checked separately.
    EXPECT_LE(shown.size(), 40u) << c.name;
    EXPECT_NE(run.console_text().find("[ERRO FATAL] Falha ao baixar version.json: "), std::string::npos);
    // True only for the second case, as both have an empty ca but only that one uses the real
    // host.
    if (c.ca.empty() && c.base_url == server.base_url()) {
      EXPECT_NE(run.console_text().find("certificate"), std::string::npos) << run.console_text();
    }
    auto err_at = *run.find("STATUS\t0\tErro Conexão");
    // A login screen may already have been printed by now, but it must not precede the error.
    EXPECT_FALSE(run.find("SCREEN\tlogin", 0) && *run.find("SCREEN\tlogin", 0) < err_at);
    ASSERT_FALSE(run.wait_line("SCREEN\tlogin", err_at, 30s).empty()) << c.name;
  }
}

TEST_F(UpdateTest, InterruptedOrCorruptDownloadLeavesTheOldFile) {
  std::string old_a = "old A", old_b = "old B", new_a(200'000, 'n'), new_b = "new B";
  write_file(install / "a.bin", old_a);
  write_file(install / "b.bin", old_b);
  publish("a.bin", new_a);
  write_file(server.downloads() / "a.bin.cut", "");
  publish("b.bin", "tampered B");
  // The hash of a.bin matches what was published, so its failure has to come from the transfer.
  // b.bin has the hash of other text, so it must be rejected by the check after download.
  manifest({{"a.bin", sha256_hex(new_a)}, {"b.bin", sha256_hex(new_b)}});

  auto run = launcher();
  run->start();
  ASSERT_FALSE(run->wait_line("SCREEN\tlogin").empty());
  EXPECT_EQ(read_file(install / "a.bin"), old_a);
  EXPECT_EQ(read_file(install / "b.bin"), old_b);
  auto console = run->console_text();
  EXPECT_NE(console.find("[ERRO DOWNLOAD] a.bin: "), std::string::npos) << console;
  EXPECT_NE(console.find("[ERRO DOWNLOAD] b.bin: "), std::string::npos) << console;
  // A failed file does not stop the run: the final status is the same as after a full success, and
  // only the console tells of the errors.
  EXPECT_EQ(statuses(*run).back(), "100\tAtualização Completa!");
  for (const auto& e : fs::directory_iterator(install))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(UpdateTest, SelfUpdateWithWrongHashIsNotApplied) {
  std::string fake = "#!/bin/sh\ntouch ran_new_launcher\n";
  publish("launcher", fake);
  manifest({{"launcher", sha256_hex("something else")}});
  auto run = launcher();
  // Taken before the start, as the run itself could replace the file.
  std::string before = read_file(run->exe);
  run->start();
  ASSERT_FALSE(run->wait_line("SCREEN\tlogin").empty());
  EXPECT_EQ(read_file(run->exe), before);
  // The staged copy must not stay behind after a rejected update.
  EXPECT_FALSE(fs::exists(install / "launcher.update"));
  EXPECT_FALSE(run->find("STATUS\t100\tReiniciando Launcher"));
}

TEST_F(UpdateTest, SelfUpdateWithMatchingHashReplacesTheExecutable) {
  // A quote and shell characters in the install path must reach the script as plain text.
  install = dir.path / "it's \"my\" $game";
  std::string fake = "#!/bin/sh\necho replaced > ran_new_launcher\n";
  publish("Launcher", fake);
  manifest({{"Launcher", sha256_hex(fake)}});  // names the own executable in another letter case
  auto run = launcher();
  run->start();
  // Waits for the exit, not the login screen, because the launcher closes so that it can be
  // replaced.
  auto code = run->wait_exit(20s);
  ASSERT_TRUE(code) << run->console_text();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(run->find("STATUS\t100\tReiniciando Launcher para aplicar update..."));
  EXPECT_FALSE(run->find("SCREEN\tlogin"));
  // The new launcher starts separately from the process that was waited for, so its marker may
  // appear only after that exit.
  ASSERT_TRUE(wait_until([&] { return fs::exists(install / "ran_new_launcher"); }, 20s)) << run->console_text();
  EXPECT_EQ(read_file(install / "launcher"), fake);
  EXPECT_FALSE(fs::exists(install / "launcher.update"));
  // The update goes to the existing name; the manifest's spelling must not create a second file
  // beside it.
  EXPECT_FALSE(fs::exists(install / "Launcher"));
}

}  // namespace
}  // namespace tharvik::test
