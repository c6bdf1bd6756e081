/*
 * Adds a line directly on the edit's own thread, and otherwise queues it to that thread.
 */
#include "ConsoleMemo.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QThread>

void TConsoleMemo::AddLine(const std::string& ALine) {
  const QString line = QString::fromStdString(ALine);
  if (QThread::currentThread() == FEdit->thread()) {
    FEdit->appendPlainText(line);
    return;
  }
  // The lambda captures the pointer and a copy of the line, not this.
  QPlainTextEdit* edit = FEdit;
  QMetaObject::invokeMethod(
      edit, [edit, line] { edit->appendPlainText(line); }, Qt::QueuedConnection);
}
