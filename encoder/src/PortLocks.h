// The locks under which card calls on one port take turns: one per port, made when a call first
// needs it and dropped when no call holds or waits for it, so that calls on different ports run
// at the same time and the table never grows beyond the ports in use.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace crondel {

class PortLocks {
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;  // calls holding or waiting for the lock
  };

public:
  // Holds the lock of one port from construction to destruction.
  class Hold {
  public:
    Hold(PortLocks& locks, const std::string& key);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    PortLocks& locks_;
    std::map<std::string, Entry>::iterator entry_;
  };

private:
  std::mutex tableMutex_;
  // A map: its entries stay where they are while others come and go.
  std::map<std::string, Entry> table_;
};

}  // namespace crondel
