// Trouble the operator must see even when the log itself cannot be written: it goes to standard
// error and, while the host shows one, to the on-screen panel.
#pragma once

#include <string>

class TInfoMemo;

// Writes AText to standard error and to the panel of the current TOperatorPanel, if any.
// Callable from any thread.
void NoticeOperator(const std::string& AText);
// Writes AText to the panel of the current TOperatorPanel alone (standard output when headless):
// a warning that is no trouble of the host's own. Callable from any thread.
void ShowOnPanel(const std::string& AText);

// While one lives, what is said for the panel while there is none waits for the next panel
// instead of being dropped (the first 100 lines): what the start-up finds before the window or
// the headless panel exists reaches it. Lines still waiting when it ends are dropped (they are in
// the log as well).
class TPanelLinesHeld {
public:
  TPanelLinesHeld();
  ~TPanelLinesHeld();
  TPanelLinesHeld(const TPanelLinesHeld&) = delete;
  TPanelLinesHeld& operator=(const TPanelLinesHeld&) = delete;
};

// Makes AMemo the panel notices go to while this object lives (one at a time); lines held for a
// panel (TPanelLinesHeld) are shown on it first.
class TOperatorPanel {
public:
  explicit TOperatorPanel(TInfoMemo& AMemo);
  ~TOperatorPanel();
  TOperatorPanel(const TOperatorPanel&) = delete;
  TOperatorPanel& operator=(const TOperatorPanel&) = delete;
};
