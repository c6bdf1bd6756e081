// The on-screen log panel of the console: lines from any thread, shown by the UI thread.
#pragma once

#include <string>

#include "InfoMemo.h"

class QPlainTextEdit;

// Workers never touch a widget: a line added on another thread is queued to the edit's thread.
// The edit must outlive every thread that may still add a line (the listener is stopped and
// gone before the window's widgets are).
class TConsoleMemo final : public TInfoMemo {
public:
  explicit TConsoleMemo(QPlainTextEdit* AEdit) : FEdit(AEdit) {}
  void AddLine(const std::string& ALine) override;

private:
  QPlainTextEdit* const FEdit;
};
