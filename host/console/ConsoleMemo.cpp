#include "ConsoleMemo.h"

#include <QLabel>
#include <QMetaObject>
#include <QObject>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>

#include "DateTime.h"
#include "Text.h"

std::string LastCardOperationText(const TRequestActivity& AActivity) {
  std::string text = "上次卡操作：" + TimeToStr(AActivity.Start) + " " + AActivity.Operation;
  if (!AActivity.RoomCode.empty()) text += " 房间 " + AActivity.RoomCode;
  return text + " 结果 " + (AActivity.ResultCode.empty() ? std::string("no answer") : AActivity.ResultCode);
}

std::string IssuedTodayText(int ACount) { return "今日发卡：" + std::to_string(ACount) + " 张"; }

TConsoleMemo::TConsoleMemo(QPlainTextEdit* AEdit, QLabel* ALastCard, QLabel* AIssuedToday)
    : FEdit(AEdit), FLastCard(ALastCard), FIssuedToday(AIssuedToday), FStatusContext(std::make_unique<QObject>()) {
  FStatusContext->moveToThread(FEdit->thread());
  StartDayIfNew();
  if (FIssuedToday) {
    FIssuedToday->setText(QString::fromStdString(IssuedTodayText(0)));
    // The count is of today's cards even when no request comes after midnight.
    auto* dayCheck = new QTimer(FStatusContext.get());
    QObject::connect(dayCheck, &QTimer::timeout, FStatusContext.get(), [this] {
      if (StartDayIfNew()) FIssuedToday->setText(QString::fromStdString(IssuedTodayText(FIssuedCount)));
    });
    dayCheck->start(60 * 1000);
  }
}

void TConsoleMemo::AddLine(const std::string& ALine) {
  // A line holding line breaks goes on indented, as in the log.
  const QString line = QString::fromStdString(IndentedContinuations(ALine, "\n"));
  if (QThread::currentThread() == FEdit->thread()) {
    FEdit->appendPlainText(line);
    return;
  }
  QPlainTextEdit* edit = FEdit;
  QMetaObject::invokeMethod(
      edit, [edit, line] { edit->appendPlainText(line); }, Qt::QueuedConnection);
}

void TConsoleMemo::AddActivity(const TRequestActivity& AActivity) {
  AddLine(ActivityLine(AActivity));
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
  FLastCard->setText(QString::fromStdString(LastCardOperationText(AActivity)));
  if (FIssuedToday) FIssuedToday->setText(QString::fromStdString(IssuedTodayText(FIssuedCount)));
}
