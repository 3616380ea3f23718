// A connected pair of TCP sockets over loopback and a way to run a coroutine to its end.
#pragma once

#include <future>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>

namespace tharvik::test {

struct Loopback {
  asio::io_context io;
  asio::ip::tcp::socket client{io};
  asio::ip::tcp::socket server{io};

  Loopback() {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }

  // Runs the coroutine on this context until it finishes and gives its result.
  template <typename Awaitable>
  auto run(Awaitable&& a) {
    auto fut = asio::co_spawn(io, std::forward<Awaitable>(a), asio::use_future);
    io.restart();
    io.run();
    return fut.get();
  }
};

}  // namespace tharvik::test
