// A loopback port that is free now, for a server a test starts later.
//
// It is taken below the range the kernel hands out for outgoing connections: a port from that
// range (what binding port 0 gives) can be taken as the local end of any connection made by a
// test running beside this one before the server binds it, and the server then fails to start.
// When that range leaves no room, the kernel picks.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <fstream>
#include <random>

namespace tharvik::test {

inline int free_port() {
  int ephemeral_low = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  const int low = 20000, high = ephemeral_low - 1;
  std::mt19937 rng(std::random_device{}());
  auto try_bind = [](int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int got = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      got = ntohs(a.sin_port);
    ::close(fd);
    return got;
  };
  if (high - low >= 1000)
    for (int i = 0; i < 1000; ++i)
      if (int p = try_bind(std::uniform_int_distribution<int>(low, high)(rng)); p > 0) return p;
  return try_bind(0);
}

}  // namespace tharvik::test
