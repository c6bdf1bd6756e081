// The status line the service manager shows for the headless host (`systemctl status`): the
// listener's port and how the last card operation of each encoder went.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InfoMemo.h"

// E.g. "监听中 :8886；上次卡操作 读卡 结果 500（无卡或者非本系统读卡器）". It stands between the
// listeners and the panel, passing every line and request on unchanged, and tells the manager the
// line (NotifyServiceManager) when it changes, never for a request that leaves it as it was.
// Callable from any thread.
class TServiceStatus final : public TInfoMemo {
public:
  // ACardOperations: whether the interface has card operations to tell of (the police's has none).
  TServiceStatus(TInfoMemo& APanel, bool ACardOperations);
  // The listener serves on APort: from now on the line is told, this first time at once.
  void Listening(std::uint16_t APort);
  void AddLine(const std::string& ALine) override;
  void AddActivity(const TRequestActivity& AActivity) override;
  // The line as it stands, told or not yet.
  std::string Text() const;

private:
  std::string TextLocked() const;
  void TellLocked();

  TInfoMemo& FPanel;
  const bool FCardOperations;
  mutable std::mutex FLock;
  std::optional<std::uint16_t> FPort;
  // Each encoder's last card operation, by its listen port ("" for the only one), in the order met.
  std::vector<std::pair<std::string, std::string>> FEncoders;
  std::string FTold;
};
