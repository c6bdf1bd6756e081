#include "ConsoleMemo.h"

#include <QColor>
#include <QMetaObject>
#include <QObject>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include "DateTime.h"
#include "StatusLabel.h"
#include "Text.h"

std::string LastCardOperationText(const TRequestActivity& AActivity) {
  std::string text = "上次卡操作：" + TimeToStr(AActivity.Start) + " " + OperationName(AActivity.Operation);
  if (!AActivity.RoomCode.empty()) text += " 房间 " + AActivity.RoomCode;
  return text + " 结果 " + ResultText(AActivity);
}

namespace {

// Appends ALine as the panel's last line(s), in red for an alert; the lines before keep their
// colour and the next ones do not take it over.
void Append(QPlainTextEdit* AEdit, const QString& ALine, bool AAlert) {
  const int before = AEdit->document()->blockCount();
  const bool wasEmpty = AEdit->document()->isEmpty();
  AEdit->appendPlainText(ALine);
  QTextCursor cursor(AEdit->document()->findBlockByNumber(wasEmpty ? 0 : before));
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  QTextCharFormat format;
  if (AAlert) format.setForeground(QColor(0xC0, 0x00, 0x00));
  cursor.setCharFormat(format);
}

}  // namespace

std::string IssuedTodayText(int ACount) { return "今日发卡：" + std::to_string(ACount) + " 张"; }

TConsoleMemo::TConsoleMemo(QPlainTextEdit* AEdit, TStatusLabel* ALastCard, TStatusLabel* AIssuedToday)
    : FEdit(AEdit), FLastCard(ALastCard), FIssuedToday(AIssuedToday), FStatusContext(std::make_unique<QObject>()) {
  FStatusContext->moveToThread(FEdit->thread());
  StartDayIfNew();
  if (FIssuedToday) {
    FIssuedToday->SetFullText(QString::fromStdString(IssuedTodayText(0)));
    // The count is of today's cards even when no request comes after midnight.
    auto* dayCheck = new QTimer(FStatusContext.get());
    QObject::connect(dayCheck, &QTimer::timeout, FStatusContext.get(), [this] {
      if (StartDayIfNew()) FIssuedToday->SetFullText(QString::fromStdString(IssuedTodayText(FIssuedCount)));
    });
    dayCheck->start(60 * 1000);
  }
}

void TConsoleMemo::AddLine(const std::string& ALine) { Add(ALine, false); }

void TConsoleMemo::AddAlert(const std::string& ALine) { Add(ALine, true); }

void TConsoleMemo::Add(const std::string& ALine, bool AAlert) {
  // A line holding line breaks goes on indented, as in the log.
  const QString line = QString::fromStdString(IndentedContinuations(ALine, "\n"));
  if (QThread::currentThread() == FEdit->thread()) {
    Append(FEdit, line, AAlert);
    return;
  }
  QPlainTextEdit* edit = FEdit;
  QMetaObject::invokeMethod(
      edit, [edit, line, AAlert] { Append(edit, line, AAlert); }, Qt::QueuedConnection);
}

void TConsoleMemo::AddActivity(const TRequestActivity& AActivity) {
  // A request that failed or got no answer stands out, with its reason.
  Add(ActivityLine(AActivity), AActivity.Failed());
  if (!AActivity.CardOperation || !FLastCard) return;
  if (QThread::currentThread() == FEdit->thread()) {
    ShowCardOperation(AActivity);
    return;
  }
  // Queued after the line, to the same thread: the bar never runs ahead of the panel.
  QMetaObject::invokeMethod(
      FStatusContext.get(), [this, AActivity] { ShowCardOperation(AActivity); }, Qt::QueuedConnection);
}

TConsoleMemo::~TConsoleMemo() = default;

bool TConsoleMemo::StartDayIfNew() {
  const std::string today = DateToStr(Now());
  if (FCountedDay == today) return false;
  FCountedDay = today;
  FIssuedCount = 0;
  return true;
}

void TConsoleMemo::ShowCardOperation(const TRequestActivity& AActivity) {
  // A new day starts the count afresh; a card counts on the day its request came, so a run past
  // midnight counts each day's cards on their own.
  StartDayIfNew();
  if (AActivity.CardIssued() && DateToStr(AActivity.Start) == FCountedDay) ++FIssuedCount;
  FLastCard->SetFullText(QString::fromStdString(LastCardOperationText(AActivity)));
  if (FIssuedToday) FIssuedToday->SetFullText(QString::fromStdString(IssuedTodayText(FIssuedCount)));
}
