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

// Makes AMemo the panel notices go to while this object lives (one at a time).
class TOperatorPanel {
public:
  explicit TOperatorPanel(TInfoMemo& AMemo);
  ~TOperatorPanel();
  TOperatorPanel(const TOperatorPanel&) = delete;
  TOperatorPanel& operator=(const TOperatorPanel&) = delete;
};
