// The client's three threads in this process against the test game server over loopback.
#include <gtest/gtest.h>

#include <charconv>
#include <thread>

#include "client/engine/game_client.h"
#include "client/engine/headless_front_end.h"
#include "protocol/records.h"
#include "engine_fixture.h"
#include "tests/tools/test_game_server.h"

namespace tharvik::client {
namespace {

using tharvik::testing::monotonic_seconds;
using tharvik::testing::TestGameServer;

// Waits for `cond` with a bound; true when it held in time.
template <class Cond>
bool eventually(Cond cond, double timeout = 5.0) {
  const double end = monotonic_seconds() + timeout;
  // The condition is tested before the deadline, so one that already holds costs no sleep, and one
  // that comes true during the last sleep still counts.
  while (!cond()) {
    if (monotonic_seconds() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool is_ping(const WireValue& v) { return v.is_text() && v.as_text().starts_with("PING_"); }

double ping_time(const WireValue& v) {
  const std::string& t = v.as_text();
  double d = 0;
  // Skips the five characters of "PING_", so "PING_12.5" gives 12.5. Callers pass values that
  // is_ping has accepted; text that is no number gives 0, since from_chars then leaves `d` alone.
  std::from_chars(t.data() + 5, t.data() + t.size(), d);
  return d;
}

// Runs client.start() on a thread of its own while the test thread plays the server. Members are
// built in declaration order: the client's constructor needs `front` and the server's port, so
// both stand before it.
struct Session {
  TestGameServer server;
  HeadlessFrontEnd front{0.0};
  GameClient client;
  std::thread main_thread;
  std::atomic<bool> start_returned{false};

  explicit Session(WorldAccess world = default_world_access())
      : client(&front, ClientSettings{"127.0.0.1", server.port()}, wall_clock_now, std::move(world)) {
    client.apply_command_line({"Heroi", "tok-123"});
    // Started in the constructor's body, when all members exist, `start_returned` included, though
    // it is declared after the thread. The command line is applied first, so the thread finds name
    // and token already set.
    main_thread = std::thread([this] {
      client.start();
      start_returned = true;
    });
  }
  // The order matters: `running` goes false so the loops can end, the server shuts down to wake a
  // blocked read, and the join comes last. Without the join, destroying the still joinable
  // std::thread would terminate the test program.
  ~Session() {
    client.running = false;
    server.shutdown();  // a client still in its handshake read gets its end of stream
    main_thread.join();
  }
  // Accepts the client and plays the handshake; the client's hello.
  std::optional<WireValue> open(const WireValue& reply = WireValue("p1"),
                                std::optional<WireValue> initial = TestGameServer::simple_state("p1")) {
    if (!server.accept_client()) return std::nullopt;
    return server.handshake(reply, initial);
  }
};

TEST(Session, HandshakeStateSnapshotsAndPings) {
  Session s;
  std::optional<WireValue> hello = s.open();
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, WireValue::map({{"u", "Heroi"}, {"token", "tok-123"}}));

  std::optional<WireValue> ping1 = s.server.read_until(is_ping);
  ASSERT_TRUE(ping1);
  ASSERT_TRUE(s.client.net_ready.is_set());
  EXPECT_EQ(s.client.my_id, std::optional<std::string>("p1"));
  // The reply carries the ping's own time, 0.3 s earlier than it was: about 300 ms of ping.
  s.server.send(WireValue::map({{"type", "PONG"}, {"ts", ping_time(*ping1) - 0.3}}));
  EXPECT_TRUE(eventually([&] { return s.client.current_ping >= 300; }));
  EXPECT_LT(s.client.current_ping, 5000);

  WireValue state = TestGameServer::simple_state("p1");
  state.as_map()["mobs"].as_map().set("m1", WireValue::map({{"x", 101}, {"y", 100}, {"type", "wolf"}}));
  s.server.send(state);
  EXPECT_TRUE(eventually([&] { return s.client.live_game_state()->operator[]("mobs").contains("m1"); }));
  EXPECT_TRUE(eventually([&] { return s.front.snapshots_taken() > 0; }));

  std::optional<WireValue> ping2 = s.server.read_until(is_ping, 5.0);
  ASSERT_TRUE(ping2);
  // Compares the times written in the pings, not their arrival, so a slow test thread does not
  // blur the 2 s interval.
  EXPECT_GT(ping_time(*ping2) - ping_time(*ping1), 2.0);
}

TEST(Session, CommandsKeepTheirOrderPerThreadAndNothingFollowsQuit) {
  Session s;
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(s.server.read_until(is_ping));  // the session is up
  constexpr int N = 200;
  auto sender = [&](int who) {
    for (int i = 0; i < N; ++i) s.client.send_to_server(WireValue::map({{"cmd", "T"}, {"who", who}, {"n", i}}));
  };
  std::thread a(sender, 1), b(sender, 2);
  a.join();
  b.join();
  int next[3] = {0, 0, 0};
  int got = 0;
  while (got < 2 * N) {
    std::optional<WireValue> v = s.server.read();
    ASSERT_TRUE(v) << "after " << got << " commands";
    if (get_str(*v, "cmd") != "T") continue;
    const auto who = get_int(*v, "who");
    // How the two threads interleave is left open; the order is checked within each of them.
    EXPECT_EQ(get_int(*v, "n"), next[who]) << "thread " << who;
    // Follows the number received: if 5 were missing, 6 would fail against 5 and 7 would pass
    // again, so one gap gives one failure here.
    next[who] = static_cast<int>(get_int(*v, "n")) + 1;
    ++got;
  }

  s.client.send_to_server(WireValue("QUIT"));
  s.client.send_to_server(WireValue::map({{"cmd", "AFTER"}}));
  // Pings keep being made every 2 s; none of them, nor the later command, may go out.
  EXPECT_FALSE(s.server.read(2.5));
  // QUIT stops further sending but not the client, which keeps running until the Session's
  // destructor ends it.
  EXPECT_TRUE(s.client.running);
}

TEST(Session, RefusalLinesLoseTheirMarkers) {
  struct Case {
    const char* reply;
    std::vector<std::string> lines;
  };
  // The third reply has a marker inside its first line; the text around it joins up, so "a" and
  // "b" become "ab".
  const Case cases[] = {
      {"#BAN#Conta suspensa\nFale com o suporte", {"Conta suspensa", "Fale com o suporte"}},
      {"#ERROR#Sessão inválida", {"Sessão inválida"}},
      {"#BAN#a#ERROR#b\n#BAN#c", {"ab", "c"}},
  };
  for (const Case& c : cases) {
    Session s;
    ASSERT_TRUE(s.open(WireValue(c.reply), std::nullopt));
    // `refusal_lines` is filled on the client's thread, so the test waits until start() has
    // returned before reading it.
    ASSERT_TRUE(eventually([&] { return s.start_returned.load(); }));
    EXPECT_EQ(s.client.refusal_lines, c.lines);
    EXPECT_FALSE(s.client.running);
  }
}

TEST(Session, NonTextReplyLeavesNoIdAndTheSessionGoesOn) {
  Session s;
  ASSERT_TRUE(s.open(WireValue(5)));
  ASSERT_TRUE(s.server.read_until(is_ping));
  EXPECT_FALSE(s.client.my_id);
  EXPECT_TRUE(s.client.running);
}

// A frame holding nil ends the session just as the server closing the connection does.
TEST(Session, ServerClosingOrSendingNilEndsTheSession) {
  for (bool nil_frame : {false, true}) {
    Session s;
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.server.read_until(is_ping));
    if (nil_frame) ASSERT_TRUE(s.server.send(WireValue()));
    else s.server.close_client();
    // start() has to return on its own: the test does not set `running` to false before the
    // Session is destroyed.
    EXPECT_TRUE(eventually([&] { return s.start_returned.load(); }, 3.0)) << nil_frame;
    EXPECT_FALSE(s.client.running) << nil_frame;
    EXPECT_FALSE(s.client.threads_left_running()) << nil_frame;
  }
}

bool is_move(const WireValue& v) { return get_str(v, "cmd") == "MOVE"; }

TEST(Session, StepsAreAcknowledgedOrRejectedOverTheWire) {
  // Declared before the Session, so it outlives the client that works with its access.
  testing::SmallWorld world;
  Session s(world.access());
  ASSERT_TRUE(s.open());
  auto me = [&] { return (*s.client.live_game_state())["players"]["p1"]; };

  // The main thread's input of one frame with Right held, then released.
  s.client.queue_movement_input(false, false, false, true);
  // The key stays held until the MOVE arrives. A release queued straight away might leave no frame
  // that sees it held, and holding on could start another step.
  std::optional<WireValue> step = s.server.read_until(is_move);
  s.client.queue_movement_input(false, false, false, false);
  ASSERT_TRUE(step);
  EXPECT_EQ(get_int(*step, "seq"), 1);
  EXPECT_EQ(get_str(*step, "dir"), "RIGHT");
  s.server.send(*TestGameServer::contract_reply(*step));
  EXPECT_TRUE(eventually([&] { return get_int(me(), "x") == 101 && !get_bool(me(), "is_moving"); }));

  s.client.queue_movement_input(false, true, false, false);
  step = s.server.read_until(is_move);
  s.client.queue_movement_input(false, false, false, false);
  ASSERT_TRUE(step);
  EXPECT_EQ(get_int(*step, "seq"), 2);
  // The client has already begun this step by its own prediction. The rejection names the tile it
  // came from, (101, 100), so both `y` and the drawn `render_y` must be back at 100.
  s.server.send(WireValue::map({{"type", "MOVE_REJECT"}, {"seq", 2}, {"x", 101}, {"y", 100}, {"reason", "blocked"}}));
  EXPECT_TRUE(eventually([&] {
    return get_int(me(), "y") == 100 && get_num(me(), "render_y") == 100.0 && !get_bool(me(), "is_moving");
  }));

  // A state that agrees with the client changes nothing; no further step is sent.
  WireValue state = TestGameServer::simple_state("p1", 101, 100);
  s.server.send(state);
  EXPECT_TRUE(s.server.serve_for(0.8));
  int moves = 0;
  // `seen()` covers the whole session, so the two steps above are counted and an extra one would
  // make 3.
  for (const WireValue& v : s.server.seen()) moves += is_move(v) ? 1 : 0;
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(get_int(me(), "x"), 101);
  EXPECT_EQ(get_int(me(), "y"), 100);
}

}  // namespace
}  // namespace tharvik::client
