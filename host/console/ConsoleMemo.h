// The on-screen log panel of the console: lines from any thread, shown by the UI thread.
#pragma once

#include <memory>
#include <string>

#include "InfoMemo.h"

class TStatusLabel;
class QObject;
class QPlainTextEdit;

// Workers never touch a widget: a line added on another thread is queued to the edit's thread.
// The edit must outlive every thread that may still add a line (the listener is stopped and
// gone before the window's widgets are).
class TConsoleMemo final : public TInfoMemo {
public:
  // ALastCard and AIssuedToday, when given, are the status bar's fields: the last card operation
  // and how many cards were issued today. They live in the edit's thread and as long as it.
  explicit TConsoleMemo(QPlainTextEdit* AEdit, TStatusLabel* ALastCard = nullptr, TStatusLabel* AIssuedToday = nullptr);
  ~TConsoleMemo() override;
  TConsoleMemo(const TConsoleMemo&) = delete;
  TConsoleMemo& operator=(const TConsoleMemo&) = delete;
  void AddLine(const std::string& ALine) override;
  // A line in red: something the operator must act on (a listener that did not start).
  void AddAlert(const std::string& ALine);
  // The request's line (in red with its reason when it failed or got no answer), and for a card
  // operation the status bar's fields.
  void AddActivity(const TRequestActivity& AActivity) override;

private:
  void Add(const std::string& ALine, bool AAlert);
  // On the edit's thread only. StartDayIfNew zeroes the count when the day has changed since it
  // began, and says whether it did.
  void ShowCardOperation(const TRequestActivity& AActivity);
  bool StartDayIfNew();

  QPlainTextEdit* const FEdit;
  TStatusLabel* const FLastCard;
  TStatusLabel* const FIssuedToday;
  // The receiver of queued status updates: with it, updates still queued when the memo goes are
  // dropped.
  std::unique_ptr<QObject> FStatusContext;
  // The status bar's count, touched on the edit's thread only: the day counted and its cards.
  std::string FCountedDay;
  int FIssuedCount = 0;
};

// The status bar's texts: "上次卡操作：<time> <operation>[ 房间 <room>] 结果 <code>|无应答" and
// "今日发卡：<n> 张".
std::string LastCardOperationText(const TRequestActivity& AActivity);
std::string IssuedTodayText(int ACount);
