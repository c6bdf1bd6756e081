/*
 * Sends operator notices to standard error and to the registered panel, all under one mutex, so
 * lines from different threads never interleave or race a panel's arrival or departure. Before a
 * panel exists, lines are kept only while some TPanelLinesHeld lives, and the next TOperatorPanel
 * shows them first.
 */
#include "OperatorNotice.h"

#include <iostream>
#include <mutex>
#include <vector>

#include "InfoMemo.h"
#include "ProgramName.h"

namespace {

std::mutex PanelLock;
TInfoMemo* Panel = nullptr;
// While a TPanelLinesHeld lives: lines said with no panel there, for the next one.
int Holding = 0;
std::vector<std::string> Held;
constexpr std::size_t MostHeld = 100;

// The caller holds PanelLock.
void ToPanel(const std::string& AText) {
  if (Panel)
    Panel->AddLine(AText);
  else if (Holding > 0 && Held.size() < MostHeld)
    Held.push_back(AText);
}

}  // namespace

void NoticeOperator(const std::string& AText) {
  std::lock_guard lock(PanelLock);
  std::cerr << MessagePrefix() << AText << std::endl;
  ToPanel(AText);
}

void ShowOnPanel(const std::string& AText) {
  std::lock_guard lock(PanelLock);
  ToPanel(AText);
}

TPanelLinesHeld::TPanelLinesHeld() {
  std::lock_guard lock(PanelLock);
  ++Holding;
}

TPanelLinesHeld::~TPanelLinesHeld() {
  std::lock_guard lock(PanelLock);
  // Held lines are dropped only when the last nested holder ends; the count lets holders nest.
  if (--Holding == 0) Held.clear();
}

TOperatorPanel::TOperatorPanel(TInfoMemo& AMemo) {
  std::lock_guard lock(PanelLock);
  Panel = &AMemo;
  for (const std::string& line : Held) AMemo.AddLine(line);
  Held.clear();
}

TOperatorPanel::~TOperatorPanel() {
  std::lock_guard lock(PanelLock);
  Panel = nullptr;
}
