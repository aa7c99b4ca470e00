// Counts the datagrams that reach the reporting service's port on
// 127.0.0.1, as the service would receive them, for the reporting benchmark.
#pragma once

#include <winsock2.h>

#include <chrono>

namespace zmbr::bench {

class DatagramCounter {
 public:
  // Binds 127.0.0.1:`port`; ok() says whether that worked.
  explicit DatagramCounter(unsigned short port);
  ~DatagramCounter();
  DatagramCounter(const DatagramCounter&) = delete;
  DatagramCounter& operator=(const DatagramCounter&) = delete;

  bool ok() const { return socket_ != INVALID_SOCKET; }
  // Waits at most `timeout` for the next datagram; false when none came.
  bool ReceiveOne(std::chrono::milliseconds timeout);

 private:
  bool winsock_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace zmbr::bench
