#include "Option.h"

#include "IniFile.h"

namespace {
constexpr const char* Section = "DoorlockOption";
}

TOption* Option = nullptr;

TOption::TOption(std::string AIniPath) : IniPath(std::move(AIniPath)) {}

void TOption::Load() {
  const TIniFile ini(IniPath);
  auto port = ini.ReadString(Section, "PortName").value_or(DefaultPortName);
  auto agent = ini.ReadString(Section, "AgentNum").value_or(DefaultAgentNum);
  std::lock_guard lock(FLock);
  FPortName = std::move(port);
  FAgentNum = std::move(agent);
}

void TOption::Save() {
  TIniFile ini(IniPath);
  ini.WriteString(Section, "PortName", PortName());
  ini.WriteString(Section, "AgentNum", AgentNum());
  ini.UpdateFile();
}

std::string TOption::PortName() const {
  std::lock_guard lock(FLock);
  return FPortName;
}

std::string TOption::AgentNum() const {
  std::lock_guard lock(FLock);
  return FAgentNum;
}

void TOption::SetPortName(std::string AValue) {
  std::lock_guard lock(FLock);
  FPortName = std::move(AValue);
}

void TOption::SetAgentNum(std::string AValue) {
  std::lock_guard lock(FLock);
  FAgentNum = std::move(AValue);
}
