/*
 * Receives UDP datagrams on a loopback port, one per call, so that a caller can count them. The
 * constructor starts Winsock and binds, and a failure leaves an invalid socket, on which each
 * receive returns false at once.
 */
#include "bench/lib/DatagramCounter.h"

#include <ws2tcpip.h>

namespace zmbr::bench {

DatagramCounter::DatagramCounter(unsigned short port) {
  WSADATA data;
  winsock_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!winsock_)
    return;
  socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket_ == INVALID_SOCKET)
    return;
  // A burst of datagrams must not overflow the default receive buffer
  // while the counting thread is between two reads.
  int buffer = 4 * 1024 * 1024;
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer),
             sizeof(buffer));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
}

DatagramCounter::~DatagramCounter() {
  if (socket_ != INVALID_SOCKET)
    closesocket(socket_);
  // Balances only a WSAStartup that succeeded, and comes after the socket is closed.
  if (winsock_)
    WSACleanup();
}

bool DatagramCounter::ReceiveOne(std::chrono::milliseconds timeout) {
  if (socket_ == INVALID_SOCKET)
    return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket_, &readable);
  // Splits into seconds and microseconds: 1500 ms becomes 1 and 500000.
  timeval wait{static_cast<long>(timeout.count() / 1000),
               static_cast<long>((timeout.count() % 1000) * 1000)};
  if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
    return false;
  char buffer[65536];
  // An empty datagram returns 0 and still counts.
  return recv(socket_, buffer, sizeof(buffer), 0) >= 0;
}

}  // namespace zmbr::bench
