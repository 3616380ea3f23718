// Frames over real loopback sockets: header bytes, the length limit, the silent and the
// printed failures, and the blocking variants.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "loopback.h"
#include "protocol/server_protocol.h"

using namespace tharvik;
using namespace tharvik::server_protocol;
using tharvik::test::Loopback;

namespace {

// Most significant byte first, each cast keeping the low eight bits: 10 gives 00 00 00 0a. Built
// apart from encode_frame, so the expected headers do not come from the code being tested.
std::string be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// Blocks until the last byte is handed to the kernel and throws on error, so a payload larger than
// the socket buffers needs a reader at work meanwhile.
void write_raw(asio::ip::tcp::socket& s, const std::string& bytes) { asio::write(s, asio::buffer(bytes)); }

// Waits for exactly n bytes and throws if the connection ends first.
std::string read_raw(asio::ip::tcp::socket& s, std::size_t n) {
  std::string out(n, '\0');
  asio::read(s, asio::buffer(out));
  return out;
}

// Receives one frame on the server side and gives its value and what was printed.
std::pair<std::optional<WireValue>, std::string> receive(Loopback& lb) {
  // Capturing has to start before the coroutine runs. GoogleTest allows one stdout capture at a
  // time, so a caller must not have its own open here.
  testing::internal::CaptureStdout();
  std::optional<WireValue> v = lb.run(recv_packet(lb.server));
  return {std::move(v), testing::internal::GetCapturedStdout()};
}

}  // namespace

TEST(Framing, HeaderIsBigEndianPayloadLengthThenTheMap) {
  Loopback lb;
  WireValue msg = WireValue::map({{"type", "PONG"}, {"cmd", "x"}});
  EXPECT_TRUE(lb.run(send_packet(lb.client, msg)));
  // The literal is split before cmd because c is a hex digit and would be taken into the escape.
  // The payload is 17 bytes long, so the header must read 00 00 00 11.
  std::string payload = "\x82\xa4type\xa4PONG\xa3" "cmd\xa1x";
  std::string header = read_raw(lb.server, 4);
  EXPECT_EQ(header, be32(static_cast<std::uint32_t>(payload.size())));
  EXPECT_EQ(read_raw(lb.server, payload.size()), payload);

  std::optional<std::string> frame = encode_frame(msg);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, header + payload);
}

TEST(Framing, RoundTripKeepsValuesAndOrderAcrossFrames) {
  Loopback lb;
  // Key "9" stands before "2" on purpose of the order check below: a sorted map would swap them.
  // The bytes value holds a zero, which must not end it early.
  WireValue snapshot = WireValue::map(
      {{"players", WireValue::map({{"9", WireValue::map({{"username", "Ana"}, {"x", 10}, {"hp", 42.5}})},
                                   {"2", WireValue::map({{"username", "Bó"}, {"z", 8}})}})},
       {"loot", WireValue::list({WireValue::map({{"item", "Gold"}, {"amount", 70000}})})},
       {"raw", WireValue::bytes(std::string("\0\1\2", 3))}});
  // The coroutine reaches lb and snapshot through the lambda object, so the lambda is kept in a
  // named variable that outlives the run. Both frames are sent before either is read, which leaves
  // the length header as the one thing separating them.
  auto both = [&]() -> asio::awaitable<std::pair<std::optional<WireValue>, std::optional<WireValue>>> {
    co_await send_packet(lb.client, snapshot);
    co_await send_packet(lb.client, WireValue("PING"));
    auto a = co_await recv_packet(lb.server);
    auto b = co_await recv_packet(lb.server);
    co_return std::make_pair(std::move(a), std::move(b));
  };
  auto [a, b] = lb.run(both());
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, snapshot);
  EXPECT_EQ(a->as_map()["players"].as_map().entry(0).key, "9");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->as_text(), "PING");
}

TEST(Framing, LengthAtTheLimitIsReadAndDecoded) {
  Loopback lb;
  // One bin32 filling exactly 50,000,000 payload bytes; written from a thread, since it is
  // far larger than the socket buffers.
  std::string frame = be32(MAX_PACKET_SIZE) + "\xc6" + be32(MAX_PACKET_SIZE - 5);
  // The bin32 mark and its length take 5 payload bytes, so 49,999,995 bytes of z bring the payload
  // to exactly the limit, with the frame header on top.
  frame.resize(HEADER_SIZE + MAX_PACKET_SIZE, 'z');
  std::thread writer([&] { write_raw(lb.client, frame); });
  auto [v, out] = receive(lb);
  // Joined before the first ASSERT, since a failed one returns from the test and destroying a
  // running thread object ends the process.
  writer.join();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_bytes_value().size(), MAX_PACKET_SIZE - 5);
  EXPECT_EQ(out, "");
}

TEST(Framing, LengthOverTheLimitIsRefusedWithoutReadingFurther) {
  Loopback lb;
  // The length is 50,000,001, one past the limit, and the header alone must settle the matter. The
  // five letters behind it show afterwards how far the receiver read.
  write_raw(lb.client, be32(MAX_PACKET_SIZE + 1) + "after");
  auto [v, out] = receive(lb);
  EXPECT_FALSE(v);
  EXPECT_EQ(out,
            "[PROTOCOL] ALERTA: Pacote excedeu limite de segurança (50000001 bytes). Conexão encerrada.\n");
  EXPECT_EQ(read_raw(lb.server, 5), "after");  // still unread
}

// The header is valid in each case, so the failure comes from decoding. A zero length also reaches
// the decoder and prints its line, unlike a closed connection, which is silent. In the second case
// the length of 3 covers the stray nil, so it cannot pass for the start of another frame.
TEST(Framing, UndecodablePayloadsGiveAbsentWithTheDecodingLine) {
  struct Case {
    const char* name;
    std::string payload;
  } cases[] = {
      {"integer key", "\x81\x01\xa1x"},
      {"extra bytes inside the frame", "\xa1x\xc0"},
      {"zero length", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback lb;
    write_raw(lb.client, be32(static_cast<std::uint32_t>(c.payload.size())) + c.payload);
    auto [v, out] = receive(lb);
    EXPECT_FALSE(v);
    EXPECT_EQ(out.rfind("[PROTOCOL] Erro de deserialização MsgPack: ", 0), 0u) << out;
  }
}

TEST(Framing, ConnectionClosedBeforeTheFrameEndsIsSilent) {
  // The cuts fall before the header, two bytes into it, and inside a payload that announced ten
  // bytes but brought two. The zero bytes need an explicit length, as a plain literal would end at
  // the first one.
  for (std::string partial : {std::string(), std::string("\0\0", 2), be32(10) + "\x82\xa1"}) {
    Loopback lb;
    write_raw(lb.client, partial);
    lb.client.close();
    auto [v, out] = receive(lb);
    EXPECT_FALSE(v);
    EXPECT_EQ(out, "") << partial.size();
  }
}

// The receiver cannot tell a frame holding nil from a closed connection, whichever way it reads.
TEST(Framing, NilFrameGivesAbsentSilentlyLikeAClosedConnection) {
  for (bool blocking : {false, true}) {
    Loopback lb;
    // The frame behind the nil one keeps data waiting on an open connection, so the absent result
    // can come only from the nil.
    write_raw(lb.client, *encode_frame(WireValue(nullptr)) + *encode_frame(WireValue("after")));
    testing::internal::CaptureStdout();
    std::optional<WireValue> v = blocking ? recv_packet_blocking(lb.server) : lb.run(recv_packet(lb.server));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << blocking;
    EXPECT_FALSE(v) << blocking;
  }
}

// A reset reaches the receiver as an error instead of an orderly end of stream, and it must be
// just as quiet, even with a header already promising ten bytes.
TEST(Framing, ResetByPeerIsSilent) {
  Loopback lb;
  lb.client.set_option(asio::socket_base::linger(true, 0));  // close sends a reset
  write_raw(lb.client, be32(10));
  lb.client.close();
  auto [v, out] = receive(lb);
  EXPECT_FALSE(v);
  EXPECT_EQ(out, "");
}

TEST(Framing, SendOnClosedOrLostConnectionGivesFalse) {
  {
    Loopback lb;
    lb.client.close();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lb.run(send_packet(lb.client, WireValue("PING"))));
    EXPECT_FALSE(send_packet_blocking(lb.client, WireValue("PING")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::error_code ec;
    char c;
    lb.server.read_some(asio::buffer(&c, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);  // nothing was written
  }
  {
    // The peer is gone: the first writes may still land in the kernel, then a reset or a
    // broken pipe must give false, silently and without a signal killing the process.
    Loopback lb;
    lb.server.set_option(asio::socket_base::linger(true, 0));
    lb.server.close();
    testing::internal::CaptureStdout();
    bool failed = false;
    WireValue big = WireValue(std::string(100000, 'x'));
    // Each send carries about 100 KB and the loop stops at the first failure, so at most some 20
    // MB are offered before the test gives up.
    for (int i = 0; i < 200 && !failed; ++i) failed = !lb.run(send_packet(lb.client, big));
    EXPECT_TRUE(failed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(Framing, UnencodableValueGivesFalseWithTheLine) {
  Loopback lb;
  WireValue deep = WireValue(nullptr);
  // Each round wraps the previous value in a one-element list, ending 600 levels deep around a
  // nil, more than the encoder accepts.
  for (int i = 0; i < 600; ++i) deep = WireValue::list({deep});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(lb.run(send_packet(lb.client, deep)));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[PROTOCOL] Erro de serialização MsgPack: ", 0), 0u) << out;
}

TEST(Framing, BlockingVariantsSpeakTheSameFrames) {
  Loopback lb;
  WireValue msg = WireValue::list({"USE_ITEM", 3});
  ASSERT_TRUE(send_packet_blocking(lb.client, msg));
  std::optional<WireValue> v = recv_packet_blocking(lb.server);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, msg);

  // No payload follows this header. The next receive therefore meets the end of the stream
  // directly, instead of taking leftover bytes for a header.
  write_raw(lb.client, be32(MAX_PACKET_SIZE + 1));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(recv_packet_blocking(lb.server));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ALERTA"), std::string::npos);

  lb.client.close();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(recv_packet_blocking(lb.server));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Framing, BlockingTimeoutBoundsTheWholeFrame) {
  using namespace std::chrono_literals;
  Loopback lb;
  WireValue msg = WireValue::map({{"type", "PONG"}, {"ts", 1.5}});
  ASSERT_TRUE(send_packet_blocking(lb.client, msg, 1s));
  std::optional<WireValue> v = recv_packet_blocking(lb.server, 1s);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, msg);

  // Half a frame, then silence: the bound ends the wait with the receive line.
  write_raw(lb.client, be32(10) + "\x82");
  testing::internal::CaptureStdout();
  // The header and one of the ten promised bytes have arrived, so the wait runs out in the middle
  // of the payload. Unlike a closed connection, a timeout does print a line.
  EXPECT_FALSE(recv_packet_blocking(lb.server, 50ms));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[PROTOCOL] Erro crítico na recepção: ", 0), 0u) << out;
  EXPECT_FALSE(lb.server.non_blocking());  // the socket's own mode is restored
}

TEST(FrameReader, SplitsFramesFedByteByByte) {
  std::string stream = *encode_frame(WireValue::map({{"type", "MOVE_ACK"}, {"seq", 7}})) +
                       *encode_frame(WireValue(nullptr));
  FrameReader reader;
  std::vector<std::optional<WireValue>> got;
  for (char c : stream) {
    // The order for each piece is to ask for room, fill it, then commit the number of bytes
    // written. The room is asked for again each time, because a commit moves the reader on.
    auto buf = reader.buffer();
    ASSERT_FALSE(buf.empty());
    buf[0] = static_cast<std::uint8_t>(c);
    // The value is taken as soon as a commit completes a frame, before the next byte goes in.
    if (reader.commit(1) == FrameReader::Status::Frame) got.push_back(reader.take());
  }
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ((*got[0])["seq"].as_int(), 7);
  // Here a nil frame gives a present value that is nil, where recv_packet gives an absent one, so
  // a caller of the reader can tell nil from a failed decode.
  ASSERT_TRUE(got[1]);
  EXPECT_TRUE(got[1]->is_nil());
}
