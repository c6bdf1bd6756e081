#include "PortLocks.h"

namespace crondel {

PortLocks::Hold::Hold(PortLocks& locks, const std::string& key) : locks_(locks) {
  {
    const std::lock_guard<std::mutex> table(locks_.tableMutex_);
    entry_ = locks_.table_.try_emplace(key).first;
    ++entry_->second.users;
  }
  // Waiting for the port happens outside the table's lock, so that calls on other ports go on.
  try {
    entry_->second.mutex.lock();
  } catch (...) {
    const std::lock_guard<std::mutex> table(locks_.tableMutex_);
    if (--entry_->second.users == 0) locks_.table_.erase(entry_);
    throw;
  }
}

PortLocks::Hold::~Hold() {
  entry_->second.mutex.unlock();
  const std::lock_guard<std::mutex> table(locks_.tableMutex_);
  if (--entry_->second.users == 0) locks_.table_.erase(entry_);
}

}  // namespace crondel
