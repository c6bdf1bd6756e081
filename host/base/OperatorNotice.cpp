#include "OperatorNotice.h"

#include <iostream>
#include <mutex>

#include "InfoMemo.h"
#include "ProgramName.h"

namespace {

std::mutex PanelLock;
TInfoMemo* Panel = nullptr;

}  // namespace

void NoticeOperator(const std::string& AText) {
  std::lock_guard lock(PanelLock);
  std::cerr << MessagePrefix() << AText << std::endl;
  if (Panel) Panel->AddLine(AText);
}

void ShowOnPanel(const std::string& AText) {
  std::lock_guard lock(PanelLock);
  if (Panel) Panel->AddLine(AText);
}

TOperatorPanel::TOperatorPanel(TInfoMemo& AMemo) {
  std::lock_guard lock(PanelLock);
  Panel = &AMemo;
}

TOperatorPanel::~TOperatorPanel() {
  std::lock_guard lock(PanelLock);
  Panel = nullptr;
}
