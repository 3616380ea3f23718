// Groups and chat on the real game_server: invitations, leadership, removal and disconnects as
// the members' state messages show them, and who receives which chat line.
#include "tests/server/server_fixture.h"

namespace {

// Fixture for tests in which several players act at once on one server. Each helper either sends a
// command or waits for a state message that satisfies a condition, so the assertions judge what a
// client would be shown, not the server's internals. Commands from different players travel on
// different connections and have no order between them. A test must therefore wait for the effect
// of one player's command before another player sends one that depends on it.
class GroupChatTest : public GameServerTest {
 protected:
  // The peer is held by pointer, so a Player can be returned or moved into a growing vector while
  // the Peer stays at one address.
  struct Player {
    std::string name, id;
    std::unique_ptr<Peer> peer;
  };
  // The account and its token are ready before the connection opens. A failed entry is reported
  // with EXPECT because ASSERT needs a function returning void, so the caller may still receive a
  // Player with an empty id.
  static Player join(const std::string& name) {
    std::string token = account(name);
    Player p{name, "", std::make_unique<Peer>(port_)};
    p.id = enter(*p.peer, name, token);
    EXPECT_FALSE(p.id.empty()) << name;
    return p;
  }
  // Keeps the order of group_data, which group_is relies on to tell who leads.
  static std::vector<std::string> members(const WireValue& state) {
    std::vector<std::string> out;
    for (const auto& m : state["group_data"].as_list()) out.push_back(get_str(m, "username"));
    return out;
  }
  static void send(Player& p, const char* cmd, WireValue arg) { p.peer->send(WireValue::list({cmd, std::move(arg)})); }
  // The next state of `p` whose group lists exactly `names`, leader first.
  static std::optional<WireValue> group_is(Player& p, const std::vector<std::string>& names) {
    // Vector equality checks length and order: {"Abel", "Bia"} matches neither a group that also
    // holds Caio nor one led by Bia.
    return p.peer->state_where([&](const WireValue& m) { return members(m) == names; });
  }
  // An empty `inviter` turns the question round: it waits for a state with no pending invitation
  // at all.
  static std::optional<WireValue> invited_by(Player& p, const std::string& inviter) {
    return p.peer->state_where([&](const WireValue& m) {
      return inviter.empty() ? !m.contains("my_invite") : get_str(m["my_invite"], "inviter_name") == inviter;
    });
  }
  // Waits for a notification in the player's own entry under "players". The text must match
  // exactly, accents and final full stop included.
  static std::optional<WireValue> told(Player& p, const std::string& text) {
    return p.peer->state_where([&](const WireValue& m) {
      for (const auto& n : m["players"][p.id]["notifications"].as_list())
        if (n.as_text() == text) return true;
      return false;
    });
  }
  static void say(Player& p, const std::string& text, const char* channel) {
    send(p, "SEND_CHAT", WireValue::list({text, channel}));
  }
  // The chat lines ("channel:text") and the notifications `p` receives up to the line `marker`.
  struct Heard {
    std::vector<std::string> lines, notes;
    bool has_note(const std::string& n) const { return std::find(notes.begin(), notes.end(), n) != notes.end(); }
  };
  // The predicate doubles as a collector: it returns false until the marker, so each state
  // examined on the way adds its notes and lines. The state holding the marker is still read to
  // its end. The marker is compared by text alone, whatever the channel, so it must be unique
  // among the lines of a test. If it never comes, the test fails but what was gathered is still
  // returned.
  static Heard heard_until(Player& p, const std::string& marker) {
    Heard h;
    bool done = false;
    p.peer->state_where([&](const WireValue& m) {
      for (const auto& n : m["players"][p.id]["notifications"].as_list()) h.notes.push_back(n.as_text());
      for (const auto& c : m["new_chats"].as_list()) {
        h.lines.push_back(get_str(c, "channel") + ":" + get_str(c, "text"));
        if (get_str(c, "text") == marker) done = true;
      }
      return done;
    }, 10);
    EXPECT_TRUE(done) << p.name << " never got " << marker;
    return h;
  }
};

TEST_F(GroupChatTest, GroupLifeCycleWithThreePlayers) {
  Player a = join("Abel"), b = join("Bia"), c = join("Caio");

  send(a, "INVITE_PLAYER", "Ninguem");
  EXPECT_TRUE(told(a, "Jogador não encontrado."));
  send(a, "INVITE_PLAYER", "Bia");
  ASSERT_TRUE(invited_by(b, "Abel"));
  send(b, "ANSWER_INVITE", "NO");
  EXPECT_TRUE(told(a, "Bia recusou o convite."));
  EXPECT_TRUE(invited_by(b, ""));
  send(b, "ANSWER_INVITE", "YES");  // the refused invitation is gone: nothing happens

  // Caio's invitation is left unanswered on purpose, so that it is still pending when Abel forms a
  // group with Bia.
  send(c, "INVITE_PLAYER", "Abel");
  ASSERT_TRUE(invited_by(a, "Caio"));
  send(a, "INVITE_PLAYER", "Bia");
  ASSERT_TRUE(invited_by(b, "Abel"));
  send(b, "ANSWER_INVITE", "YES");
  send(b, "ANSWER_INVITE", "YES");  // held button: repeats are harmless
  auto sa = group_is(a, {"Abel", "Bia"});
  ASSERT_TRUE(sa);
  EXPECT_FALSE(sa->contains("my_invite"));  // in a group now, Caio's invitation lapsed
  const WireValue& first = (*sa)["group_data"].as_list()[0];
  EXPECT_TRUE(get_bool(first, "is_me"));
  EXPECT_EQ(get_int(first, "level"), 1);
  // Both hp values come from the same state message, so a change of health between two messages
  // cannot make them differ.
  EXPECT_EQ(get_num(first, "hp"), get_num((*sa)["players"][a.id], "hp"));
  EXPECT_TRUE(first.contains("mp"));
  EXPECT_FALSE(get_bool((*sa)["group_data"].as_list()[1], "is_me"));
  auto sb = group_is(b, {"Abel", "Bia"});
  ASSERT_TRUE(sb);
  // is_me depends on who receives the state: Abel sees it on entry 0, Bia on entry 1 of the same
  // list.
  EXPECT_TRUE(get_bool((*sb)["group_data"].as_list()[1], "is_me"));
  EXPECT_EQ((*sb)["my_group_id"], (*sa)["my_group_id"]);
  // Two nil ids would also compare equal, so the id must be shown to exist.
  EXPECT_FALSE((*sb)["my_group_id"].is_nil());

  send(c, "INVITE_PLAYER", "Bia");  // Bia is in a group already
  EXPECT_TRUE(told(c, "Bia já está em um grupo."));
  send(b, "INVITE_PLAYER", "Caio");  // any member may invite into the group
  ASSERT_TRUE(invited_by(c, "Bia"));
  send(c, "ANSWER_INVITE", "YES");
  ASSERT_TRUE(group_is(c, {"Abel", "Bia", "Caio"}));

  send(b, "KICK_PLAYER", "Caio");  // not the leader
  EXPECT_TRUE(told(b, "Apenas o líder pode remover membros."));
  send(a, "KICK_PLAYER", "Ninguem");
  ASSERT_TRUE(group_is(c, {"Abel", "Bia", "Caio"}));

  send(a, "LEAVE_GROUP", WireValue());  // the leader leaves: the next member leads
  ASSERT_TRUE(group_is(b, {"Bia", "Caio"}));
  EXPECT_TRUE(group_is(a, {}));
  send(b, "KICK_PLAYER", "Caio");  // one member left: the group ends
  auto ended = group_is(b, {});
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->contains("my_group_id"));
  EXPECT_TRUE(group_is(c, {}));

  // A disconnect: the leader's connection drops, the others stay together under a new leader,
  // and the invitation it had sent is gone.
  send(b, "INVITE_PLAYER", "Abel");
  ASSERT_TRUE(invited_by(a, "Bia"));
  send(a, "ANSWER_INVITE", "YES");
  send(b, "INVITE_PLAYER", "Caio");
  ASSERT_TRUE(invited_by(c, "Bia"));
  send(c, "ANSWER_INVITE", "YES");
  ASSERT_TRUE(group_is(a, {"Bia", "Abel", "Caio"}));
  // Duda never answers, which leaves an invitation from Bia pending when Bia's connection drops.
  Player d = join("Duda");
  send(b, "INVITE_PLAYER", "Duda");
  ASSERT_TRUE(invited_by(d, "Bia"));
  b.peer->close();
  ASSERT_TRUE(group_is(a, {"Abel", "Caio"}));
  EXPECT_TRUE(invited_by(d, ""));
  // Two members less one leaves one, so a disconnect ends the group just as the kick did above.
  c.peer->close();
  EXPECT_TRUE(group_is(a, {}));
}

TEST_F(GroupChatTest, AGroupHoldsTenMembers) {
  std::vector<Player> p;
  std::vector<std::string> names;
  for (int i = 0; i < 11; ++i) {
    p.push_back(join("Membro" + std::to_string(i)));
    // Only the first ten names are kept, in joining order, because group_is compares the full
    // list; the eleventh player is the one who must stay out.
    if (i < 10) names.push_back(p.back().name);
  }
  for (int i = 1; i < 9; ++i) {
    send(p[0], "INVITE_PLAYER", WireValue(p[i].name));
    ASSERT_TRUE(invited_by(p[i], p[0].name));
    send(p[i], "ANSWER_INVITE", "YES");
  }
  // Nine members: two invitations go out, and only the first answer finds room.
  send(p[0], "INVITE_PLAYER", WireValue(p[9].name));
  send(p[0], "INVITE_PLAYER", WireValue(p[10].name));
  ASSERT_TRUE(invited_by(p[9], p[0].name));
  ASSERT_TRUE(invited_by(p[10], p[0].name));
  send(p[9], "ANSWER_INVITE", "YES");
  // The tenth member must be seen in the group before the eleventh player answers, or either of
  // them could take the last place.
  ASSERT_TRUE(group_is(p[0], names));
  send(p[10], "ANSWER_INVITE", "YES");
  EXPECT_TRUE(told(p[10], "O grupo está cheio."));
  // The limit holds at both ends: a full group refuses a late answer and also a new invitation.
  send(p[0], "INVITE_PLAYER", WireValue(p[10].name));
  EXPECT_TRUE(told(p[0], "O grupo está cheio."));
  EXPECT_TRUE(group_is(p[10], {}));
  EXPECT_TRUE(group_is(p[9], names));
}

TEST_F(GroupChatTest, AKillPaysTheKillersGroupNearbyAndNoOneElse) {
  // A game master strong enough to kill a rabbit in one blow, made so before entering.
  std::string token = account("Leo");
  ASSERT_TRUE(sql(db_, "UPDATE players SET gm_rank=2, strength=400 WHERE username='Leo'"));
  // Built by hand because join() would enter the world straight after creating the account,
  // leaving no moment for the UPDATE.
  Player leo{"Leo", "", std::make_unique<Peer>(port_)};
  leo.id = enter(*leo.peer, "Leo", token);
  ASSERT_FALSE(leo.id.empty());
  Player mia = join("Mia"), nino = join("Nino");
  send(leo, "INVITE_PLAYER", "Mia");
  ASSERT_TRUE(invited_by(mia, "Leo"));
  send(mia, "ANSWER_INVITE", "YES");
  ASSERT_TRUE(group_is(leo, {"Leo", "Mia"}));

  // Makes a predicate that looks for an experience notice addressed to one player. It keeps a
  // reference, so the Player must outlive it.
  auto xp = [](Player& p) {
    return [&p](const WireValue& m) {
      for (const auto& n : m["players"][p.id]["notifications"].as_list())
        if (n.as_text().find(" XP") != std::string::npos) return true;
      return false;
    };
  };
  std::optional<WireValue> killed;
  // Up to eight blows, each given 1.2 s to bring experience. A rabbit is spawned before attempts
  // 0, 3 and 6, so a missed or wandering target does not decide the test.
  for (int attempt = 0; attempt < 8 && !killed; ++attempt) {
    if (attempt % 3 == 0) leo.peer->send(WireValue::map({{"cmd", "GM_ACTION"}, {"action", "SPAWN_MOB"}, {"mob_name", "rabbit"}}));
    leo.peer->send(WireValue("ATTACK"));
    killed = leo.peer->state_where(xp(leo), 1.2);
  }
  ASSERT_TRUE(killed) << "no experience after the kill";
  EXPECT_TRUE(mia.peer->state_where(xp(mia), 3)) << "the group member nearby got no share";
  // Checked last: once Leo and Mia have been paid, silence for Nino means exclusion and not merely
  // a kill that has yet to happen.
  EXPECT_FALSE(nino.peer->state_where(xp(nino), 1.5)) << "a player outside the group got a share";
}

TEST_F(GroupChatTest, GroupLinesReachOnlyTheGroupAndEnteringBringsTheDaysGlobalLines) {
  Player a = join("Elias"), b = join("Flora"), c = join("Gil");
  send(a, "INVITE_PLAYER", "Flora");
  ASSERT_TRUE(invited_by(b, "Elias"));
  send(b, "ANSWER_INVITE", "YES");
  ASSERT_TRUE(group_is(a, {"Elias", "Flora"}));

  say(a, "so entre nos", "group");
  say(c, "sem grupo", "group");  // Gil is in no group: nobody gets it
  // Gil sends this on the same connection after his group line, so whoever has received it would
  // already have received "sem grupo" had it been passed on.
  say(c, "marco global", "global");
  const std::vector<std::string> members_hear = {"group:so entre nos", "global:marco global"};
  EXPECT_EQ(heard_until(b, "marco global").lines, members_hear);
  EXPECT_EQ(heard_until(a, "marco global").lines, members_hear);
  Heard outsider = heard_until(c, "marco global");
  EXPECT_EQ(outsider.lines, (std::vector<std::string>{"global:marco global"}));
  EXPECT_TRUE(outsider.has_note("Você não está em um grupo."));

  // The day's lines on entering: the global ones only, for a player in no group.
  std::string token = account("Hana");
  Peer late(port_);
  WireValue initial;
  ASSERT_FALSE(enter(late, "Hana", token, &initial).empty());
  std::vector<std::string> day;
  for (const auto& l : initial["new_chats"].as_list()) day.push_back(get_str(l, "channel") + ":" + get_str(l, "text"));
  // Looks for the line instead of comparing the whole list, so other global lines of the day do
  // not matter.
  EXPECT_NE(std::find(day.begin(), day.end(), "global:marco global"), day.end());
  for (const auto& l : day) EXPECT_EQ(l.rfind("group:", 0), std::string::npos) << l;
}

TEST_F(GroupChatTest, HostileChatLinesReachNoOne) {
  Player a = join("Iris"), b = join("Joel");
  struct Case {
    const char* what;
    std::string text;
    bool delivered;
  };
  // The length limit counts characters, not bytes: 81 letters are refused, while 80 "ç", which
  // take 160 bytes, pass. The NUL case gives its length explicitly because a plain literal would
  // stop at "a". The C1, right-to-left and zero-width cases are valid UTF-8, so they get through
  // decoding and are refused for the characters they hold.
  const std::vector<Case> cases = {
      {"a megabyte", std::string(1 << 20, 'x'), false},
      {"81 characters", std::string(81, 'a'), false},
      {"80 two-byte characters", [] { std::string s; for (int i = 0; i < 80; ++i) s += "ç"; return s; }(), true},
      {"a NUL byte", std::string("a\0b", 3), false},
      {"a newline", "linha\nfalsa", false},
      {"an escape sequence", "\x1b[2Jlimpo", false},
      {"DEL", "a\x7f", false},
      {"a C1 control", "a\xc2\x85z", false},
      {"a right-to-left override", "abc\xe2\x80\xaexyz", false},
      {"a zero-width space", "ad\xe2\x80\x8bmin", false},
      {"accents and an emoji", "Olá, ação! \xf0\x9f\x98\x80", true},
  };
  std::vector<std::string> expected;
  for (const auto& k : cases) {
    say(a, k.text, "global");
    if (k.delivered) expected.push_back("global:" + k.text);
  }
  // Text that is not UTF-8 ends the sender's connection in the decoder; it reaches no one.
  for (const char* bad : {"a\xff", "a\xc0\xaf", "a\xed\xa0\x80", "a\xe2\x82"}) {
    // A new session for each sample, since the previous one has ended. The four samples are a byte
    // UTF-8 never uses, an overlong form, an encoded surrogate and a sequence cut short.
    Player k = join("Kleo");
    say(k, bad, "global");
    auto t0 = Clock::now();
    bool open = true;
    while (open && Clock::now() - t0 < std::chrono::seconds(3)) open = k.peer->recv(1).has_value();
    EXPECT_FALSE(open) << "still open after " << bad;
  }
  say(a, "fim", "global");
  expected.push_back("global:fim");
  // Joel has read nothing since entering, so this pass covers the whole exchange. Comparing the
  // full list makes one leaked line, from Iris or from any Kleo session, fail the test.
  EXPECT_EQ(heard_until(b, "fim").lines, expected);
  Heard sender = heard_until(a, "fim");
  EXPECT_TRUE(sender.has_note("Mensagem muito longa."));
  EXPECT_TRUE(sender.has_note("Mensagem com caracteres inválidos."));
}

}  // namespace
