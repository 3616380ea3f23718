// The real `client` program against the test game server over loopback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "protocol/records.h"
#include "tests/tools/test_game_server.h"

namespace tharvik::testing {
namespace {

namespace fs = std::filesystem;

// The tests look for these texts word for word, accents included, so a message reworded in the
// client has to be reworded here too.
constexpr const char* FATAL = "[CLIENT] ERRO FATAL: Por favor, abra o jogo através do Launcher.";
constexpr const char* CLOSED = "[NET] Conexão encerrada pelo servidor.";
constexpr const char* DONE = "[SHUTDOWN] Cliente encerrado com sucesso.";

struct WorkDir {
  fs::path path;
  WorkDir() {
    // mkdtemp writes the chosen letters over the six X's in place, so it needs a writable string,
    // not a literal; `path` takes its copy before `tmpl` goes away.
    std::string tmpl = (fs::temp_directory_path() / "tharvik_client_XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~WorkDir() { fs::remove_all(path); }
};

bool is_ping(const WireValue& v) { return v.is_text() && v.as_text().starts_with("PING_"); }

// A client started against `server` (its port through the setting), in its own folder.
struct ClientRun {
  // Declared before `proc`, so the folder exists when the process gets its path and is removed
  // after the process object is gone.
  WorkDir dir;
  ClientProcess proc;
  // Reads the port while constructing, so the server has to be built first. The default arguments
  // are the name and the token that the client sends in its hello.
  ClientRun(const TestGameServer& server, std::vector<std::string> args = {"Heroi", "tok"})
      : proc(CLIENT_BINARY, args, dir.path.string(),
             {"THARVIK_HEADLESS=1", "THARVIK_SERVER_HOST=127.0.0.1",
              "THARVIK_SERVER_PORT=" + std::to_string(server.port())}) {}
};

// Accepts the client and completes the handshake with a small world.
void open_session(TestGameServer& server) {
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(server.handshake(WireValue("p1"), TestGameServer::simple_state("p1")));
  // The first ping shows that the handshake is over and the session is running, so what a test
  // does next meets a live client.
  ASSERT_TRUE(server.read_until(is_ping));
}

// Frame header: the payload length, highest byte first. The casts keep the low 8 bits of each
// shifted value, so 100 becomes 00 00 00 64 in hex and 50,000,001 becomes 02 FA F0 81.
std::string be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

TEST(Program, FewerThanTwoArgumentsPrintTheFatalLineAndSendNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"Heroi"}}) {
    TestGameServer server;
    ClientRun run(server, args);
    EXPECT_EQ(run.proc.wait_exit(), 0);
    EXPECT_EQ(run.proc.lines_containing(FATAL), 1);
    // Asked after the process has exited, so a connection it had made would already be waiting and
    // a timeout of 0 is enough.
    EXPECT_FALSE(server.accept_client(0.0));
  }
}

TEST(Program, TwoArgumentsUseTheDefaultAddressAndPort5555) {
  TestGameServer server(5555);
  if (!server.ok()) GTEST_SKIP() << "port 5555 is in use on this machine";
  // ClientRun sets the host and port of its own server, so the default port has to be tested with
  // a process started by hand.
  WorkDir dir;
  ClientProcess proc(CLIENT_BINARY, {"Heroi", "tok-9"}, dir.path.string(),
                     {"THARVIK_HEADLESS=1", "THARVIK_SERVER_HOST=", "THARVIK_SERVER_PORT="});
  ASSERT_TRUE(server.accept_client());
  std::optional<WireValue> hello = server.read();
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, WireValue::map({{"u", "Heroi"}, {"token", "tok-9"}}));
  EXPECT_TRUE(proc.wait_for_line("[CLIENT] Logando (Legacy IP): Heroi"));
  server.close_client();
  EXPECT_EQ(proc.wait_exit(), 0);
}

TEST(Program, ThirdArgumentIsTheServerAddress) {
  TestGameServer server;
  // With a third argument the log line names the server instead of "Legacy IP". The fourth is
  // there to show that an extra argument does not disturb the login.
  ClientRun run(server, {"Heroi", "tok", "127.0.0.1", "ignored"});
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(server.read());
  EXPECT_TRUE(run.proc.wait_for_line("[CLIENT] Logando com personagem: Heroi no Servidor: 127.0.0.1"));
}

TEST(Program, RefusalShowsItsLinesThenEnds) {
  TestGameServer server;
  ClientRun run(server);
  ASSERT_TRUE(server.accept_client());
  // Markers are removed wherever they stand, even inside a line, and the newline splits the reply,
  // which leaves "Conta suspensa" and "Até amanhã". No world state follows a refusal.
  ASSERT_TRUE(server.handshake(WireValue("#BAN#Conta suspensa\nAté #ERROR#amanhã"), std::nullopt));
  EXPECT_EQ(run.proc.wait_exit(15.0), 0);
  EXPECT_EQ(run.proc.lines_containing("[HEADLESS] Conta suspensa\n"), 1);
  EXPECT_EQ(run.proc.lines_containing("[HEADLESS] Até amanhã\n"), 1);
  EXPECT_EQ(run.proc.lines_containing("Login Concluído"), 0);
}

TEST(Program, ServerClosingEndsTheProcessPromptly) {
  TestGameServer server;
  ClientRun run(server);
  open_session(server);
  const double closed_at = monotonic_seconds();
  server.close_client();
  EXPECT_EQ(run.proc.wait_exit(2.5), 0) << run.proc.output();
  EXPECT_LT(monotonic_seconds() - closed_at, 2.5);
  EXPECT_EQ(run.proc.lines_containing(CLOSED), 1);
  EXPECT_EQ(run.proc.lines_containing(DONE), 1);
}

TEST(Program, KickEndsTheProcessWithItsLine) {
  TestGameServer server;
  ClientRun run(server);
  open_session(server);
  // The server keeps its side of the connection open, so the client has to end by itself on this
  // message.
  server.send(WireValue::map({{"type", "KICK"}, {"reason", "Manutenção"}}));
  EXPECT_EQ(run.proc.wait_exit(), 0);
  EXPECT_EQ(run.proc.lines_containing("### VOCÊ FOI EXPULSO: Manutenção ###"), 1);
  EXPECT_EQ(run.proc.lines_containing(DONE), 1);
}

TEST(Program, BrokenFramesEndTheSessionWithItsLine) {
  struct Case {
    const char* name;
    std::string bytes;
    bool then_close;
    const char* line;  // printed besides the closing line
  };
  // The first header comes without a payload, so it must be refused by its length alone. The
  // second has a complete payload of 0xC1, a byte MessagePack never uses. The third promises 100
  // bytes, delivers 10 and closes.
  const Case cases[] = {
      {"oversize header", be32(50'000'001), false,
       "[PROTOCOL] ALERTA: Pacote excedeu limite de segurança (50000001 bytes). Conexão encerrada."},
      {"garbage payload", be32(3) + "\xc1\xc1\xc1", false, "[PROTOCOL] Erro de deserialização MsgPack: "},
      {"closed mid-frame", be32(100) + std::string(10, 'x'), true, CLOSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGameServer server;
    ClientRun run(server);
    open_session(server);
    server.send_raw(c.bytes);
    if (c.then_close) server.close_client();
    EXPECT_EQ(run.proc.wait_exit(), 0) << run.proc.output();
    EXPECT_EQ(run.proc.lines_containing(c.line), 1) << run.proc.output();
    EXPECT_EQ(run.proc.lines_containing(CLOSED), 1);
  }
}

TEST(Program, NonMapStatesAreIgnoredAndTheSessionGoesOn) {
  TestGameServer server;
  ClientRun run(server);
  open_session(server);
  server.send(WireValue::list({1, 2, 3}));
  server.send(WireValue::map({{"players", WireValue::list({"x"})}, {"mobs", 7}}));
  server.send(WireValue("text"));
  server.send(WireValue::map({{"type", "KICK"}}));  // still read and merged in order
  EXPECT_EQ(run.proc.wait_exit(), 0);
  EXPECT_EQ(run.proc.lines_containing("### VOCÊ FOI EXPULSO: Desconhecido ###"), 1);
}

TEST(Program, SilentOrHalfFinishedServerNeverHangsTheInterrupt) {
  struct Case {
    const char* name;
    bool handshake;
    std::string bytes;
  };
  const Case cases[] = {
      {"silence at the handshake", false, ""},
      {"half a frame, then silence", true, be32(100) + std::string(10, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGameServer server;
    ClientRun run(server);
    ASSERT_TRUE(server.accept_client());
    if (c.handshake) {
      ASSERT_TRUE(server.handshake(WireValue("p1"), TestGameServer::simple_state("p1")));
      ASSERT_TRUE(server.read_until(is_ping));
      // Waits until the logic thread has reported itself, so the interrupt arrives with the
      // session at work and not during start-up.
      ASSERT_TRUE(run.proc.wait_for_line(">>> LOGIC LOOP THREAD INICIADO <<<"));
    } else {
      ASSERT_TRUE(server.read());
      ASSERT_TRUE(run.proc.wait_for_line("[NET] Conectando ao servidor..."));
    }
    server.send_raw(c.bytes);
    EXPECT_FALSE(run.proc.wait_exit(0.3));  // still running, waiting for the rest
    run.proc.interrupt();
    EXPECT_EQ(run.proc.wait_exit(3.0), 0) << run.proc.output();
    // An interrupt is the client's own ending and may not be reported as the server closing.
    EXPECT_EQ(run.proc.lines_containing(CLOSED), 0);
    // Closing sends no farewell: after the hello only pings ever arrived.
    EXPECT_TRUE(server.wait_for_close(1.0));
    for (std::size_t i = 1; i < server.seen().size(); ++i) EXPECT_TRUE(is_ping(server.seen()[i]));
  }
}

TEST(Program, GarbageHandshakeReplyIsAConnectionError) {
  TestGameServer server;
  ClientRun run(server);
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(server.read());
  // The length 2 is given because the payload contains a zero byte, at which a plain C string
  // would end. The frame is complete this way and fails in decoding, not for want of bytes.
  server.send_raw(be32(2) + std::string("\xc1\x00", 2));
  EXPECT_EQ(run.proc.wait_exit(), 0);
  EXPECT_EQ(run.proc.lines_containing("[NET INIT ERROR] Falha Crítica de Conexão: "), 1);
  EXPECT_EQ(run.proc.lines_containing("Login Concluído"), 0);
}

}  // namespace
}  // namespace tharvik::testing
