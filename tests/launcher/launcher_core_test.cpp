// Rules of the launcher that are plain functions: e-mail check, manifest paths, hashing,
// answers of the game server, lobby lines and the blocking exchange's failures.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "harness.h"
#include "launcher/launcher_account.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_update.h"
#include "protocol/records.h"

namespace tharvik::launcher {
namespace {

using namespace std::chrono_literals;

// Calls the launcher's functions in-process, without starting the launcher itself. The rule tests
// pass literal inputs and compare the returned values; those that need files first write them into
// a TempDir of their own. The exchange tests point send_packet_sync at loopback ports that refuse,
// answer badly, answer well or stay silent, and tell apart three outcomes: an error map, an absent
// value and a decoded answer. No fixture is shared, so the tests do not depend on each other's
// order.
TEST(LauncherRules, EmailFormat) {
  // The accepted shape is text, one @, text, a dot, text. ab.c@d fails because its only dot stands
  // before the @, and a@@b.c because nothing separates the two @ signs.
  struct Case {
    const char* email;
    bool ok;
  } cases[] = {
      {"a@b.c", true},         {"nome@mail.com.br", true}, {"a@b.c@x", true},  // only the start is examined
      {"a@b", false},          {"a@.c", false},            {"@b.c", false},
      {"a@b.", false},         {"a@@b.c", false},          {"", false},
      {"a@b.c d", true},       {"ab.c@d", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.email), c.ok) << c.email;
}

TEST(LauncherRules, ManifestPathsInsideTheInstallFolder) {
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"assets/new.png", true}, {"assets\\new.png", true}, {"./a/../b.txt", true},
      {"../outside.txt", false}, {"assets/../../x", false}, {"assets\\..\\..\\x", false},
      {"/etc/passwd", false},    {"\\windows\\x", false},   {"C:\\x.dll", false},
      {"assets/..", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside_install_folder(c.path), c.inside) << c.path;
  // On POSIX a backslash is an ordinary file name character, so without this conversion the file
  // would land in the top folder under one long name.
  EXPECT_EQ(local_path_of("assets\\sub\\new.png"), std::filesystem::path("assets/sub/new.png"));
  // Base and path meet in exactly one slash, though both bring their own here.
  EXPECT_EQ(file_url("https://h/static/downloads/", "/assets\\new.png"),
            "https://h/static/downloads/assets/new.png");
  // Encoding works on UTF-8 bytes, so ç becomes %C3%A7. A bare # or ? would end the path and start
  // a fragment or query.
  EXPECT_EQ(file_url("https://h/d", "assets\\meu arquivo ção#1?.png"),
            "https://h/d/assets/meu%20arquivo%20%C3%A7%C3%A3o%231%3F.png");
  EXPECT_EQ(manifest_url("https://h/static/downloads//", 17), "https://h/static/downloads/version.json?nocache=17");
}

TEST(LauncherRules, LocalHashes) {
  test::TempDir dir;
  std::string big(300'000, 'x');
  test::write_file(dir.path / "big.bin", big);
  test::write_file(dir.path / "empty", "");
  EXPECT_EQ(calculate_local_hash(dir.path / "big.bin"), test::sha256_hex(big));
  // An empty file has a real hash, the SHA-256 of zero bytes, and so stays distinct from a missing
  // file, which gives nullopt.
  EXPECT_EQ(calculate_local_hash(dir.path / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(calculate_local_hash(dir.path / "missing"), std::nullopt);
  EXPECT_EQ(calculate_local_hash(dir.path), std::nullopt);  // a folder is not a file
  // Results keep the input order and length: the missing file leaves an empty slot 0 and does not
  // shift big.bin out of slot 1.
  auto many = calculate_local_hashes({dir.path / "missing", dir.path / "big.bin", dir.path / "empty"}, 3);
  ASSERT_EQ(many.size(), 3u);
  EXPECT_FALSE(many[0]);
  EXPECT_EQ(many[1], test::sha256_hex(big));
  EXPECT_TRUE(hashes_equal_ignoring_case("ABCdef", "abcDEF"));
  EXPECT_FALSE(hashes_equal_ignoring_case("abc", "abd"));
}

TEST(LauncherRules, Base64AndCredentialsFile) {
  EXPECT_EQ(base64_decode(base64_encode("senha ção")), "senha ção");
  EXPECT_EQ(base64_decode("YQ=="), "a");
  EXPECT_EQ(base64_decode("not base64!"), std::nullopt);
  // Padding must be complete: YQ== decodes to a, but the same text with one = less is refused.
  EXPECT_EQ(base64_decode("YQ="), std::nullopt);

  test::TempDir dir;
  auto f = dir.path / "launcher_cfg.json";
  EXPECT_EQ(read_credentials_file(f), std::nullopt);
  test::write_file(f, "{not json");
  // Broken JSON reads the same as no file, so callers have one failure to handle.
  EXPECT_EQ(read_credentials_file(f), std::nullopt);
  ASSERT_TRUE(write_credentials_file(f, true, true, "eu@x.pt"));
  auto c = read_credentials_file(f);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->rem_email);
  EXPECT_EQ(c->email, "eu@x.pt");
  EXPECT_EQ(c->file_password, "");
  // Looks at the raw text as well: the password key must be on disk with an empty value, even
  // though both flags were passed as true.
  EXPECT_NE(test::read_file(f).find("\"password\": \"\""), std::string::npos);
  // An invalid e-mail is dropped alone; the rest of the file, including the base64 password, is
  // still read.
  test::write_file(f, R"({"rem_email": true, "email": "@@@", "rem_pass": true, "password": "YQ=="})");
  c = read_credentials_file(f);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->email, std::nullopt);
  EXPECT_EQ(c->file_password, "a");
}

TEST(LauncherRules, AnswerTexts) {
  using W = WireValue;
  EXPECT_EQ(login_error_text(std::nullopt), "Servidor Offline.");
  EXPECT_EQ(register_error_text(std::nullopt), "Erro de conexão.");
  // A map without msg gets the fallback text, whereas a bare string answer, below, is shown as it
  // is.
  EXPECT_EQ(login_error_text(W::map({{"status", "FAIL"}})), "Erro desconhecido.");
  EXPECT_EQ(login_error_text(W::map({{"status", "FAIL"}, {"msg", "Senha incorreta."}})), "Senha incorreta.");
  EXPECT_EQ(login_error_text(W("texto solto")), "texto solto");
  EXPECT_TRUE(is_ok_response(W::map({{"status", "OK"}})));
  EXPECT_FALSE(is_ok_response(W::map({{"status", "ok"}})));
  // The status has to come from a map; a list that merely contains OK does not count.
  EXPECT_FALSE(is_ok_response(W::list({W("OK")})));
}

TEST(LauncherRules, LobbyLinesAndOutfit) {
  using W = WireValue;
  W full = W::map({{"username", "Ana"}, {"level", 12}, {"p_class", "mago"}, {"server_name", "Vesper"}});
  EXPECT_EQ(character_line(full), "Ana | Lv.12 mago [Vesper]");
  EXPECT_EQ(character_line(W::map({{"username", "Bo"}, {"level", 1}, {"p_class", "x"}})), "Bo | Lv.1 x [Global]");
  EXPECT_EQ(class_caption(W::map({{"p_class", "gUERREIRO"}, {"level", 3}})), "Guerreiro Nv.3");
  // Missing keys read as empty text and 0, which leaves the leading space.
  EXPECT_EQ(class_caption(W::map({})), " Nv.0");

  // sprite_name wins over name, and the result is lower-cased with spaces turned into underscores.
  // An item that is not a map, or whose name contains path parts, is skipped without losing the
  // others.
  W outfit = W::map({{"outfit_head", W::map({{"name", "Elmo de Ferro"}})},
                     {"outfit_feet", W::map({{"sprite_name", "Bota_X"}, {"name", "ignored"}})},
                     {"outfit_chest", W("not an item")},
                     {"outfit_legs", W::map({{"name", "../../etc/x"}})}});
  // Feet come before head although the input lists the head first, so the result does not follow
  // the order written above.
  std::vector<std::string> expect = {"bota_x", "elmo_de_ferro"};
  EXPECT_EQ(outfit_art_names(outfit), expect);
  EXPECT_EQ(outfit_art_names(W(R"({"outfit_feet": {"sprite_name": "Bota_X"}, "outfit_head": {"name": "Elmo de Ferro"}})")),
            expect);
  EXPECT_TRUE(outfit_art_names(W("{broken")).empty());
  EXPECT_TRUE(outfit_art_names(W()).empty());
  // An outfit text nested deeper than any real one is refused, not a stack overflow.
  EXPECT_TRUE(outfit_art_names(W(std::string(100000, '[') + std::string(100000, ']'))).empty());
  EXPECT_EQ(outfit_art_names(W(R"({"outfit_head": {"name": "Elmo", "x": [[[[[[[[1]]]]]]]]}})")),
            std::vector<std::string>{"elmo"});
}

TEST(LauncherExchange, FailuresBecomeErrorMaps) {
  using W = WireValue;
  W req = W::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}});
  // Nothing listening.
  auto r = send_packet_sync("127.0.0.1", test::closed_port(), req, 2s);
  ASSERT_TRUE(r);
  EXPECT_EQ(get_str(*r, "status"), "ERROR");
  EXPECT_FALSE(get_str(*r, "msg").empty());

  struct Case {
    const char* name;
    std::optional<std::string> raw;  // bytes sent back; absent: close at once
    std::optional<std::string> msg;  // expected msg of an error map; absent: expected absent result
  };
  // The explicit length is needed: built from the literal alone, the string would stop at the
  // first zero byte and be empty.
  std::string partial_header("\x00\x00", 2);
  // The header announces 2 bytes and 2 follow, so the framing is right and only decoding can fail.
  std::string garbage_body = std::string("\x00\x00\x00\x02", 4) + "\xc1\xc1";
  std::string short_body = std::string("\x00\x00\x00\x09", 4) + "\x81";  // the peer closes early
  Case cases[] = {{"closed", std::nullopt, "Sem resposta"},
                  {"partial header", partial_header, "Sem resposta"},
                  {"undecodable body", garbage_body, std::nullopt},
                  {"body cut short", short_body, std::nullopt}};
  for (const auto& c : cases) {
    test::AccountResponder responder([&](const W&) { return c.raw; });
    auto got = send_packet_sync("127.0.0.1", responder.port, req, 2s);
    // Without a complete header the caller gets an error map; once a header has arrived, an
    // unusable body gives an absent result instead.
    if (c.msg) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(get_str(*got, "msg"), *c.msg) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }

  test::AccountResponder ok([](const W& q) {
    // Echoing the request's type shows that the request was decoded on the far side and the answer
    // on this one.
    return test::AccountResponder::frame(W::map({{"status", "OK"}, {"echo", q["type"]}}));
  });
  auto good = send_packet_sync("127.0.0.1", ok.port, req, 2s);
  ASSERT_TRUE(good);
  EXPECT_EQ(get_str(*good, "echo"), "AUTH_ACCOUNT_LAUNCHER");
}

TEST(LauncherExchange, SilentServerTimesOut) {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor must outlive the call, or the connection
  // would fail at once instead of timing out.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  auto start = std::chrono::steady_clock::now();
  // The connection is accepted by the kernel's backlog but never answered.
  auto r = send_packet_sync("127.0.0.1", acceptor.local_endpoint().port(), WireValue::map({{"type", "X"}}), 500ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(get_str(*r, "status"), "ERROR");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace tharvik::launcher
