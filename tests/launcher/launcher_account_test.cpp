// The real launcher's login and registration forms against a fake account responder, and the
// remembered credentials (e-mail in the file, password in the Secret Service).
#include <gtest/gtest.h>

#include "harness.h"
#include "launcher/launcher_config.h"
#include "platform/platform.h"
#include "protocol/records.h"
#include "../platform/secret_service.h"

namespace tharvik::test {
namespace {

using W = WireValue;

// Encodes a value as the raw frame bytes that a Reply returns.
std::optional<std::string> answer(const W& v) { return AccountResponder::frame(v); }

// Each test gets its own X server, HTTPS server, responder and install folder. The folder lasts
// for the whole test, so a second launch within a test sees what the first one saved.
struct AccountTest : ::testing::Test {
  Xvfb x;
  HttpsServer server;
  TempDir dir{"install"};
  fs::path install = dir.path / "game";
  AccountResponder responder{[](const W&) { return answer(W::map({{"status", "FAIL"}})); }};

  // servers.json is left out here; the tests that depend on the world list write their own.
  void SetUp() override { write_file(server.downloads() / "version.json", "{}"); }

  // Starts a launcher and returns once its login form is up. A negative port stands for the
  // responder's. Settings must be on disk before start(), and a missing login screen is recorded
  // with ADD_FAILURE because ASSERT macros can't be used in a function that returns a value.
  std::unique_ptr<LauncherRun> login_screen(int game_port = -1, std::map<std::string, std::string> env = {}) {
    auto run = std::make_unique<LauncherRun>(install, x.display);
    run->write_settings(server.base_url(), game_port < 0 ? responder.port : game_port, server.ca_file.string());
    run->env = std::move(env);
    run->start();
    if (run->wait_line("SCREEN\tlogin").empty()) ADD_FAILURE() << run->console_text();
    return run;
  }

  // Sends the commands, then waits for the next message box and answers its words.
  std::vector<std::string> box_after(LauncherRun& run, const std::vector<std::string>& commands) {
    // The log length is taken before sending, so a box from an earlier step can't be mistaken for
    // the new one.
    std::size_t from = run.size();
    for (const auto& c : commands) run.send(c);
    std::string line = run.wait_line("BOX\t", from);
    if (line.empty()) ADD_FAILURE() << "no message box";
    return split(line);
  }

  // Asks the launcher for its form state and returns field and checkbox values by name, plus
  // "button" as text/state, such as "ENTRAR/normal". The fields have to be logged ahead of DUMPED,
  // since the log is read as soon as that line appears.
  std::map<std::string, std::string> dump(LauncherRun& run) {
    std::size_t from = run.size();
    run.send("dump");
    run.wait_line("DUMPED", from);
    std::map<std::string, std::string> out;
    auto l = run.lines();
    for (std::size_t i = from; i < l.size(); ++i) {
      auto w = split(l[i]);
      // An empty field still has three words, because split keeps the empty piece after the last
      // tab; it is stored as an empty string.
      if ((w[0] == "FIELD" || w[0] == "CHECK") && w.size() == 3) out[w[1]] = w[2];
      if (w[0] == "DUMPED") out["button"] = w[1] + "/" + w[2];
    }
    return out;
  }
};

// Runs all failures through a single launcher, so a form left unusable by one case would break the
// next.
TEST_F(AccountTest, LoginFailuresShowTheirMessagesAndRestoreTheButton) {
  auto run = login_screen();
  // The explicit length 4 is needed because the text begins with a NUL, where a plain C string
  // would end. These bytes are returned raw, as frame() encodes a value and so can't produce an
  // undecodable answer.
  std::string bad_body = std::string("\x00\x00\x00\x01", 4) + "\xc1";
  // Pairs what the responder does with the text the user must see. An answer's own message wins
  // over the generic one, and an answer that is a bare string is shown as it stands.
  struct Case {
    const char* name;
    AccountResponder::Reply reply;
    std::string text;
  } cases[] = {
      {"no msg", [](const W&) { return answer(W::map({{"status", "FAIL"}})); }, "Erro desconhecido."},
      {"msg", [](const W&) { return answer(W::map({{"status", "ERRO"}, {"msg", "Senha incorreta."}})); },
       "Senha incorreta."},
      {"closed without answer", [](const W&) { return std::optional<std::string>(); }, "Sem resposta"},
      {"undecodable", [=](const W&) { return std::optional<std::string>(bad_body); }, "Servidor Offline."},
      {"not a map", [](const W&) { return answer(W("conta banida")); }, "conta banida"},
  };
  for (auto& c : cases) {
    responder.set_reply(c.reply);
    std::size_t from = run->size();
    auto box = box_after(*run, {"set\tlogin_email\teu@tharvik.pt", "set\tlogin_pass\tsegredo", "click\taction"});
    EXPECT_EQ(box, (std::vector<std::string>{"BOX", "error", "Login Falhou", c.text})) << c.name;
    // The busy state is logged before the box that box_after has already waited for, so a plain
    // find is enough.
    auto busy = run->find("BUTTON\tAUTENTICANDO...\tdisabled\t#555555", from);
    ASSERT_TRUE(busy) << c.name;
    // The button may be restored after the box appears, so this one waits. Starting at the busy
    // line keeps an earlier normal state from matching.
    EXPECT_FALSE(run->wait_line("BUTTON\tENTRAR\tnormal\t#4444aa", *busy).empty()) << c.name;
  }
  auto reqs = responder.requests();
  // One request per click: a silent retry after a failed answer would show up here. ASSERT guards
  // the indexing below.
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(get_str(reqs[0], "type"), "AUTH_ACCOUNT_LAUNCHER");
  EXPECT_EQ(get_str(reqs[0], "e"), "eu@tharvik.pt");
  EXPECT_EQ(get_str(reqs[0], "p"), "segredo");

  // Validation sends nothing; Enter in an entry acts like the button.
  auto box = box_after(*run, {"set\tlogin_pass\t", "enter\tlogin_email"});
  // An empty password stops the login in the launcher itself, so the request count stays at five.
  EXPECT_EQ(box, (std::vector<std::string>{"BOX", "warning", "Aviso", "Digite e-mail e senha."}));
  EXPECT_EQ(responder.requests().size(), std::size(cases));

  // Enter while a request runs does not start a second one.
  responder.set_reply([](const W&) {
    // The delay keeps the request running while the commands sent after the click arrive.
    std::this_thread::sleep_for(300ms);
    return answer(W::map({{"status", "FAIL"}}));
  });
  std::size_t before = responder.requests().size();
  // One click starts the request; two Enters and a click on the link follow while it runs. The
  // count may rise by one, from five to six, and the register form must not open.
  box = box_after(*run, {"set\tlogin_pass\tx", "click\taction", "enter\tlogin_pass", "click\tlink",
                         "enter\tlogin_email"});
  EXPECT_EQ(box[3], "Erro desconhecido.");
  run->send("dump");
  run->wait_line("DUMPED", run->size() - 1);
  EXPECT_EQ(responder.requests().size(), before + 1);
  EXPECT_FALSE(run->find("SCREEN\tregister")) << "the link waits for the answer";

  // With the server down the connection failure's own text is shown.
  run.reset();
  // The first launcher is stopped beforehand because both use the same install folder, and with it
  // the same log and command FIFO. Nothing listens on this port, so the connect itself fails and
  // the system's own error text is expected.
  auto down = login_screen(closed_port());
  box = box_after(*down, {"set\tlogin_email\ta@b.c", "set\tlogin_pass\tx", "enter\tlogin_pass"});
  ASSERT_EQ(box.size(), 4u);
  EXPECT_EQ(box[2], "Login Falhou");
  EXPECT_EQ(box[3], "Connection refused");
  EXPECT_FALSE(down->wait_line("BUTTON\tENTRAR\tnormal").empty());
}

// The register form is laid out only when the event loop next idles; commands read in the same
// batch as the switch must still reach its widgets.
TEST_F(AccountTest, CommandsRightAfterAScreenSwitchReachItsWidgets) {
  auto run = login_screen();
  std::size_t from = run->size();
  // The link opens the register form, the nickname is emptied and Enter submits, all in one write.
  run->send_together({"click\tlink", "set\treg_nick\t", "enter\treg_nick"});
  std::string box = run->wait_line("BOX\t", from);
  // This is the register form's warning; the login form words its own differently, so the text
  // shows which form handled Enter.
  EXPECT_EQ(split(box), (std::vector<std::string>{"BOX", "warning", "Aviso", "Preencha todos os campos."}));
  EXPECT_TRUE(run->find("SCREEN\tregister", from));
}

// Follows one registration from rejected input through two failed answers to success, on a single
// launcher, then checks what reached the server.
TEST_F(AccountTest, RegistrationValidatesSendsTheShownWorldAndReturnsToLogin) {
  // Brackets, braces and spaces in the name must come through unchanged, both in the log and in
  // the request checked at the end.
  write_file(server.downloads() / "servers.json",
             R"([{"name": "Mundo [A] {x}", "ip": "10.0.0.1", "port": 5555}, {"name": "Mundo B", "ip": "h", "port": 1}])");
  auto run = login_screen();
  // Waiting for the list matters: a registration sent earlier would carry the loading placeholder
  // instead of this name. The last word is the number of worlds.
  EXPECT_FALSE(run->wait_line("WORLDS\tMundo [A] {x}\t2").empty());
  std::size_t from = run->size();
  run->send("click\tlink");
  EXPECT_FALSE(run->wait_line("SCREEN\tregister", from).empty());
  EXPECT_TRUE(run->find("BUTTON\tCADASTRAR\tnormal\t#008800", from));
  EXPECT_TRUE(run->find("LINK\tJá tem conta? Fazer Login.", from));

  // "a@b" has no dot after the @, and "a@.bc" has nothing between the @ and the dot. An empty
  // confirmation beside a filled password counts as a mismatch, not as a missing field.
  struct Case {
    std::vector<std::string> fields;  // nick, email, pass, confirm
    std::vector<std::string> box;
  } cases[] = {
      {{"", "a@b.c", "x", "x"}, {"warning", "Aviso", "Preencha todos os campos."}},
      {{"nick", "a@b.c", "", ""}, {"warning", "Aviso", "Preencha todos os campos."}},
      {{"nick", "a@b", "x", "x"}, {"error", "Erro", "Formato de e-mail inválido."}},
      {{"nick", "a@.bc", "x", "x"}, {"error", "Erro", "Formato de e-mail inválido."}},
      {{"nick", "a@b.c", "x", ""}, {"error", "Erro", "As senhas não coincidem."}},
  };
  // Must stay in the order of Case::fields, since fill pairs the two by index.
  const char* names[] = {"reg_nick", "reg_email", "reg_pass", "reg_confirm"};
  // Sets all four fields, including empty ones, so no text from the previous case stays behind.
  auto fill = [&](const std::vector<std::string>& f) {
    std::vector<std::string> cmds;
    for (int i = 0; i < 4; ++i) cmds.push_back(std::string("set\t") + names[i] + "\t" + f[i]);
    return cmds;
  };
  for (const auto& c : cases) {
    auto cmds = fill(c.fields);
    cmds.push_back("click\taction");
    auto box = box_after(*run, cmds);
    // The leading "BOX" word is skipped, leaving kind, title and text to compare.
    EXPECT_EQ(std::vector<std::string>(box.begin() + 1, box.end()), c.box) << c.fields[1];
  }
  EXPECT_TRUE(responder.requests().empty()) << "validation failures send nothing";

  std::string bad_body = std::string("\x00\x00\x00\x01", 4) + "\xc1";
  // Here the server's message is shown behind the prefix "Falha: ", unlike in the login form.
  responder.set_reply([](const W&) { return answer(W::map({{"status", "FAIL"}, {"msg", "Nick em uso."}})); });
  auto cmds = fill({"Herói", "novo@tharvik.pt", "s3nha", "s3nha"});
  cmds.push_back("click\taction");
  from = run->size();
  EXPECT_EQ(box_after(*run, cmds), (std::vector<std::string>{"BOX", "error", "Erro", "Falha: Nick em uso."}));
  EXPECT_TRUE(run->find("BUTTON\tCADASTRANDO...\tdisabled\t#008800", from));
  EXPECT_FALSE(run->wait_line("BUTTON\tCADASTRAR\tnormal", from + 1).empty());

  responder.set_reply([=](const W&) { return std::optional<std::string>(bad_body); });
  // The click alone resubmits, so this also needs the form to keep its fields after a failure.
  EXPECT_EQ(box_after(*run, {"click\taction"}), (std::vector<std::string>{"BOX", "error", "Erro", "Falha: Erro de conexão."}));

  responder.set_reply([](const W&) { return answer(W::map({{"status", "OK"}})); });
  from = run->size();
  EXPECT_EQ(box_after(*run, {"click\taction"}),
            (std::vector<std::string>{"BOX", "info", "Sucesso", "Conta criada! Faça login."}));
  // The switch to the login form may come after the box, hence the wait.
  EXPECT_FALSE(run->wait_line("SCREEN\tlogin", from).empty());
  auto f = dump(*run);
  // Success carries the e-mail over to the login form and clears both password fields, while the
  // nickname stays.
  EXPECT_EQ(f["login_email"], "novo@tharvik.pt");
  EXPECT_EQ(f["reg_pass"], "");
  EXPECT_EQ(f["reg_confirm"], "");
  EXPECT_EQ(f["reg_nick"], "Herói");
  EXPECT_EQ(f["button"], "ENTRAR/normal");

  auto reqs = responder.requests();
  // The rejected, the undecodable and the accepted answer make three; the five validation cases
  // add none.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(get_str(reqs.back(), "type"), "REGISTER_ACCOUNT");
  EXPECT_EQ(get_str(reqs.back(), "u"), "Herói");
  EXPECT_EQ(get_str(reqs.back(), "e"), "novo@tharvik.pt");
  EXPECT_EQ(get_str(reqs.back(), "p"), "s3nha");
  EXPECT_EQ(get_str(reqs.back(), "sv"), "Mundo [A] {x}");
}

// Tells two situations apart: an unreadable list gives one built-in world and a console message,
// while a valid but empty list leaves the placeholder showing with a count of 0.
TEST_F(AccountTest, WorldListFallsBackWhenTheListCannotBeFetched) {
  write_file(server.downloads() / "servers.json", "not json");
  auto run = login_screen();
  EXPECT_FALSE(run->wait_line("WORLDS\tVesper (EUA)\t1").empty());
  EXPECT_NE(run->console_text().find("[LAUNCHER] Erro ao buscar lista de servidores em tempo real: "),
            std::string::npos);
  // The reset can't be folded into the assignment below. That would start the new launcher first
  // and destroy the old one afterwards, whose destructor would then send "quit" into the FIFO now
  // shared by path with the new launcher, and delete it.
  run.reset();
  write_file(server.downloads() / "servers.json", "[]");
  run = login_screen();
  EXPECT_FALSE(run->wait_line("WORLDS\tBuscando servidores...\t0").empty());
}

TEST_F(AccountTest, RegistrationWhileTheWorldListLoadsSendsTheShownPlaceholder) {
  write_file(server.downloads() / "servers.json", R"([{"name": "Mundo A", "ip": "h", "port": 1}])");
  // The test relies on the HTTPS server holding back the list while this marker file exists;
  // removing it near the end lets the list arrive.
  write_file(server.downloads() / "servers.json.hold", "");
  responder.set_reply([](const W&) { return answer(W::map({{"status", "OK"}})); });
  auto run = login_screen();
  auto box = box_after(*run, {"click\tlink", "set\treg_nick\tn", "set\treg_email\ta@b.c", "set\treg_pass\tx",
                              "set\treg_confirm\tx", "click\taction"});
  EXPECT_EQ(box[2], "Sucesso");
  ASSERT_EQ(responder.requests().size(), 1u);
  // The name sent is the one on display, even when that is the loading text.
  EXPECT_EQ(get_str(responder.requests()[0], "sv"), "Buscando servidores...");
  // Searches the log from its start, so this shows that no list had arrived before the
  // registration was sent.
  EXPECT_FALSE(run->find("WORLDS\t")) << "the list was still loading";
  fs::remove(server.downloads() / "servers.json.hold");
  EXPECT_FALSE(run->wait_line("WORLDS\tMundo A\t1").empty());
}

// Adds a private Secret Service, so stored passwords stay out of the desktop session's own
// keyring.
struct CredentialTest : AccountTest {
  PrivateSecretService service;
  std::string entry;
  void SetUp() override {
    // The override hides the base version, which still has to put version.json in place.
    AccountTest::SetUp();
    // Derived from the install path, so that the test looks up the same entry as the launcher in
    // that folder.
    entry = launcher::credential_entry_name(install);
    ASSERT_FALSE(service.address().empty());
    // Must be set before a launcher starts, because its environment is copied from this process at
    // launch. A value passed through login_screen's env still overrides it.
    setenv("DBUS_SESSION_BUS_ADDRESS", service.address().c_str(), 1);  // the launcher inherits it
  }
  // Stores a throwaway secret, retrying for up to ten seconds while the service comes up. The
  // separate entry name keeps the probe away from the entry under test.
  bool have_secret_service() {
    std::string probe = entry + ":probe";
    bool ok = wait_until([&] { return platform::secret_store(probe, "probe", "x"); }, 10s);
    platform::secret_remove(probe);
    return ok;
  }
  fs::path cfg() const { return install / "launcher_cfg.json"; }
  void login_with(LauncherRun& run, bool rem_email, bool rem_pass, const std::string& pass) {
    // The fixture's responder answers FAIL, so these logins fail; the tests below expect the
    // choices to be saved all the same. Waiting for the box makes sure the attempt has finished.
    box_after(run, {"set\tlogin_email\teu@tharvik.pt", "set\tlogin_pass\t" + pass,
                    std::string("check\trem_email\t") + (rem_email ? "1" : "0"),
                    std::string("check\trem_pass\t") + (rem_pass ? "1" : "0"), "click\taction"});
  }
};

TEST_F(CredentialTest, RememberedEmailAndPasswordRoundTrip) {
  ASSERT_TRUE(have_secret_service());
  {
    // The scope matters: leaving it stops the launcher, so the file and the store are read after
    // it has exited.
    auto run = login_screen();
    login_with(*run, true, true, "minha senha");
  }
  std::string file = read_file(cfg());
  // The e-mail is kept in the file as base64, while the password field is there but empty. The
  // password must not appear in its base64 form either.
  EXPECT_NE(file.find("\"email\": \"" + launcher::base64_encode("eu@tharvik.pt") + "\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"password\": \"\""), std::string::npos) << file;
  EXPECT_EQ(file.find(launcher::base64_encode("minha senha")), std::string::npos);
  auto stored = platform::secret_lookup(entry);
  EXPECT_EQ(stored.state, platform::SecretLookup::Found);
  EXPECT_EQ(stored.value, "minha senha");
  {
    auto run = login_screen();
    auto f = dump(*run);
    EXPECT_EQ(f["login_email"], "eu@tharvik.pt");
    EXPECT_EQ(f["login_pass"], "minha senha");
    EXPECT_EQ(f["rem_email"], "1");
    EXPECT_EQ(f["rem_pass"], "1");
    login_with(*run, false, false, "minha senha");  // unticking both forgets both
  }
  // Unticking has to delete the stored secret, not merely stop filling in the form.
  EXPECT_EQ(platform::secret_lookup(entry).state, platform::SecretLookup::Missing);
  auto run = login_screen();
  auto f = dump(*run);
  EXPECT_EQ(f["login_email"], "");
  EXPECT_EQ(f["login_pass"], "");
  EXPECT_EQ(f["rem_pass"], "0");
}

TEST_F(CredentialTest, OldBase64PasswordIsMovedOutOfTheFile) {
  ASSERT_TRUE(have_secret_service());
  // Writes a settings file in the older form, where the password itself is held as base64.
  write_file(cfg(), "{\"rem_email\": true, \"rem_pass\": true, \"email\": \"" + launcher::base64_encode("velho@x.pt") +
                        "\", \"password\": \"" + launcher::base64_encode("senha antiga") + "\"}");
  {
    auto run = login_screen();
    auto f = dump(*run);
    EXPECT_EQ(f["login_email"], "velho@x.pt");
    EXPECT_EQ(f["login_pass"], "senha antiga");
    // The move is checked after a login attempt, with the form filled in from the old file and
    // nothing retyped.
    run->send("click\taction");
    run->wait_line("BOX\t");
  }
  std::string file = read_file(cfg());
  EXPECT_NE(file.find("\"password\": \"\""), std::string::npos) << file;
  EXPECT_EQ(file.find(launcher::base64_encode("senha antiga")), std::string::npos);
  EXPECT_EQ(platform::secret_lookup(entry).value, "senha antiga");
  auto run = login_screen();
  // The file no longer holds the password, so a filled field shows that it came from the Secret
  // Service.
  EXPECT_EQ(dump(*run)["login_pass"], "senha antiga");
}

TEST_F(CredentialTest, WithoutASecretServiceThePasswordIsNotRemembered) {
  // Replaces the address exported in SetUp with a socket path that doesn't exist, so the launcher
  // can't reach a bus.
  std::map<std::string, std::string> no_bus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  {
    auto run = login_screen(-1, no_bus);
    login_with(*run, true, true, "nao guardar");
  }
  std::string file = read_file(cfg());
  EXPECT_NE(file.find("\"password\": \"\""), std::string::npos) << file;
  // With nowhere to store it, the password must not fall back to the file, whether encoded or
  // plain. The e-mail doesn't depend on the service and is still remembered.
  EXPECT_EQ(file.find(launcher::base64_encode("nao guardar")), std::string::npos);
  EXPECT_EQ(file.find("nao guardar"), std::string::npos);
  auto run = login_screen(-1, no_bus);
  auto f = dump(*run);
  EXPECT_EQ(f["login_email"], "eu@tharvik.pt");
  EXPECT_EQ(f["login_pass"], "");
}

}  // namespace
}  // namespace tharvik::test
