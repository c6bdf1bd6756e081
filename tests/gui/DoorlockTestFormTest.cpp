// The door-lock test dialog: its rows and defaults, cards written, read and erased on the encoder
// simulator through the Q518 driver, the local record rules, and the first encoder's turn around each
// card operation.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "BaseDoorlock.h"
#include "ConsoleSupport.h"
#include "DateTime.h"
#include "DoorlockMessageHandler.h"
#include "DoorlockRecordManager.h"
#include "DoorlockTestForm.h"
#include "Globals.h"
#include "GuiSupport.h"

using namespace gui_test;

namespace {

// True when someone holds the first encoder's turn now.
bool RequestLockHeld() { return FirstEncoderTurns().Busy() > 0; }

// A driver that records what it is asked and whether the encoder's turn was held meanwhile.
class TProbeDoorlock final : public TBaseDoorlock {
public:
  bool IssueCard(const std::string& ARegisterId, const std::string& ABuildingCode, const std::string& AFloorCode,
                 const std::string& ARoomCode, const std::string& AGuestName, TDateTime AStartDate,
                 TDateTime AStartTime, TDateTime AEndDate, TDateTime AEndTime, bool AIsCopy,
                 std::int64_t& ACardNo) override {
    Calls.push_back("IssueCard(" + ARegisterId + "|" + ABuildingCode + "|" + AFloorCode + "|" + ARoomCode + "|" +
                    AGuestName + "|" + DateTimeToStr(AStartDate) + "|" + DateTimeToStr(AStartTime) + "|" +
                    DateTimeToStr(AEndDate) + "|" + DateTimeToStr(AEndTime) + "|" + (AIsCopy ? "copy" : "new") + "|" +
                    std::to_string(ACardNo) + ")");
    Start = AStartDate;
    LockHeld.push_back(RequestLockHeld());
    ACardNo = 4242;
    return Issue;
  }
  bool ReadCard(std::int64_t& ACardNo) override {
    LockHeld.push_back(RequestLockHeld());
    if (!Issue) return false;
    ACardNo = 4242;
    return true;
  }
  bool EraseCard() override {
    LockHeld.push_back(RequestLockHeld());
    return true;
  }
  bool Issue = true;
  TDateTime Start = 0;
  std::vector<std::string> Calls;
  std::vector<bool> LockHeld;
};

// What the window looked like while the encoder took a request, seen from the simulator's thread
// (the UI thread is held by the call meanwhile), and a click given on it then.
struct TDuringCall {
  // The shape of the override cursor when the first request arrived; -1 none, -2 no request yet.
  std::atomic<int> Cursor{-2};
  // Set: pressed and released (posted to it, as the window system would) at the first request.
  std::atomic<QWidget*> ClickOn{nullptr};
  std::unique_ptr<QMouseEvent> Press;
  std::unique_ptr<QMouseEvent> Release;

  // The click's events are made here, on the UI thread, and only posted from the other one.
  void ClickDuringCall(QWidget* AButton) {
    const QPointF at = QRectF(AButton->rect()).center();
    const QPointF global = AButton->mapToGlobal(at);
    Press = std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                                          Qt::NoModifier);
    Release = std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                                            Qt::NoModifier);
    ClickOn = AButton;
  }
  void OnSimulatorLine(const std::string& ALine) {
    if (ALine.rfind("-> ", 0) != 0) return;
    int none = -2;
    const QCursor* cursor = QApplication::overrideCursor();
    Cursor.compare_exchange_strong(none, cursor ? int(cursor->shape()) : -1);
    if (QWidget* target = ClickOn.exchange(nullptr)) {
      QCoreApplication::postEvent(target, Press.release());
      QCoreApplication::postEvent(target, Release.release());
    }
  }
};

void ClickNow(QWidget* AButton) {
  TDuringCall click;
  click.ClickDuringCall(AButton);
  QCoreApplication::postEvent(AButton, click.Press.release());
  QCoreApplication::postEvent(AButton, click.Release.release());
  QCoreApplication::processEvents();
}

bool HasEntryStartingWith(const std::vector<std::string>& AEntries, const std::string& APrefix) {
  for (const auto& entry : AEntries)
    if (entry.rfind(APrefix, 0) == 0) return true;
  return false;
}

std::string EntryStartingWith(const std::vector<std::string>& AEntries, const std::string& APrefix) {
  for (const auto& entry : AEntries)
    if (entry.rfind(APrefix, 0) == 0) return entry;
  return {};
}

bool Logged(const std::vector<std::string>& AEntries, const std::string& AEntry) {
  return std::find(AEntries.begin(), AEntries.end(), AEntry) != AEntries.end();
}

// The first year of the locks' clock cycle (2000, 2016, 2032…) that holds ADate.
int CycleHolding(TDateTime ADate) { return 2000 + (DecodeDateTime(ADate).Year - 2000) / 16 * 16; }

// The number of a card that starts at AStart (its whole hour) for lock 1.
std::string LockOneCardNumber(TDateTime AStart) {
  const TDateTimeFields f = DecodeDateTime(AStart);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d01", f.Year, f.Month, f.Day, f.Hour);
  return std::to_string(std::stoll(digits) + 1048576);
}

}  // namespace

class TDoorlockTestFormTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TConsoleHost> FHost;
  std::unique_ptr<TDoorlockTestForm> FForm;

  void Open(const std::string& AExtra = {}, q518sim::Options ASim = {}) {
    FForm.reset();
    FHost.reset();
    FHost = std::make_unique<TConsoleHost>(DefaultIni("{PORT}", AExtra), false, std::move(ASim));
    FForm = std::make_unique<TDoorlockTestForm>(FHost->Services->Doorlock());
    FForm->show();
  }
  // A stay the card can hold (the card keeps years 2000 to 2015).
  void CardYears() {
    FForm->CheckInDateTimeTxt->setText("2010-06-01 12:00:00");
    FForm->CheckOutDateTimeTxt->setText("2010-06-03 12:00:00");
  }

private slots:
  void cleanup() {
    FForm.reset();
    FHost.reset();
  }

  // In the cycle of today, the defaults are the time an hour ago and two days ahead.
  void dialogAsItOpens() {
    const TDateTime before = Now();
    if (CycleHolding(before + 2) != CycleHolding(before)) QSKIP("two days before a cycle ends");
    Open("CardYearBase=" + std::to_string(CycleHolding(before)) + "\r\n");
    const TDateTime after = Now();
    TDoorlockTestForm& form = *FForm;
    QCOMPARE(form.windowTitle(), Utf8("测试"));
    const struct {
      QWidget* widget;
      const char* name;
      const char* text;
    } rows[] = {
        {form.OpenPortBtn, "OpenPortBtn", "打开串口"},
        {form.beepBtn, "beepBtn", "Beep"},
        {form.ClosePortBtn, "ClosePortBtn", "关闭串口"},
        {form.Label2, "Label2", "楼号:"},
        {form.RoomBuildingCodeTxt, "RoomBuildingCodeTxt", "00"},
        {form.Label3, "Label3", "楼层:"},
        {form.RoomFloorCodeTxt, "RoomFloorCodeTxt", "01"},
        {form.Label4, "Label4", "房号:"},
        {form.RoomNoTxt, "RoomNoTxt", "1048576"},
        {form.Label7, "Label7", "起始时间："},
        {form.Label8, "Label8", "到"},
        {form.IsCopyCheckBox, "IsCopyCheckBox", "复制"},
        {form.WriteCardBtn, "WriteCardBtn", "写卡"},
        {form.Label1, "Label1", "卡号"},
        {form.CardNoTxt, "CardNoTxt", ""},
        {form.ReadCardBtn, "ReadCardBtn", "读卡"},
        {form.EraseCardBtn, "EraseCardBtn", "销卡"},
        {form.OutcomeLabel, "OutcomeLabel", ""},
    };
    for (const auto& row : rows) {
      QCOMPARE(row.widget->objectName(), QString(row.name));
      QString text;
      if (auto* label = qobject_cast<QLabel*>(row.widget)) text = label->text();
      if (auto* edit = qobject_cast<QLineEdit*>(row.widget)) text = edit->text();
      if (auto* button = qobject_cast<QAbstractButton*>(row.widget)) text = button->text();
      QCOMPARE(text, Utf8(row.text));
      QVERIFY2(form.rect().contains(row.widget->geometry()), row.name);
    }
    QVERIFY(!form.IsCopyCheckBox->isChecked());
    // A lock number has up to ten digits, all of which show.
    QVERIFY(form.RoomNoTxt->width() > form.RoomNoTxt->fontMetrics().horizontalAdvance("4293918720"));

    // Check-in an hour ago, check-out two days ahead, to the second.
    const QRegularExpression shape("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$");
    for (QLineEdit* edit : {form.CheckInDateTimeTxt, form.CheckOutDateTimeTxt})
      QVERIFY2(shape.match(edit->text()).hasMatch(), qPrintable(edit->text()));
    const TDateTime checkIn = StrToDateTime(ToUtf8(form.CheckInDateTimeTxt->text()));
    const TDateTime checkOut = StrToDateTime(ToUtf8(form.CheckOutDateTimeTxt->text()));
    const double second = 1.0 / 86400;
    QVERIFY(checkIn >= before - 1.0 / 24 - second && checkIn <= after - 1.0 / 24);
    QVERIFY(checkOut >= before + 2 - second && checkOut <= after + 2);
    GrabWidget(&form, "doorlock-test");
  }

  // The whole round on the simulated encoder: the card written, its number read back into the
  // dialog, the card erased; the driver's log lines tell each outcome; one issue record.
  void writeReadAndEraseOnTheEncoder() {
    Open("SaveDoorlockRecord=1\r\n");
    CardYears();
    // The encoder keeps the lock number in the top twelve bits of its field: lock 1 of room 1048576.
    FForm->RoomNoTxt->setText("1048576");
    FForm->CardNoTxt->setText("123");  // from a card read before
    QTest::mouseClick(FForm->WriteCardBtn, Qt::LeftButton);
    QVERIFY(!FHost->Sim.card().blank());
    const std::string issued = EntryStartingWith(FHost->LogEntries(), "发卡成功,卡号为:");
    QVERIFY2(!issued.empty(), "no issue line in the log");
    const std::string cardNo = issued.substr(std::string("发卡成功,卡号为:").size());
    QCOMPARE(cardNo, LockOneCardNumber(StrToDateTime("2010-06-01 12:00:00")));
    // The line tells the number; the number box no longer holds the card read before.
    QCOMPARE(FForm->OutcomeLabel->text(), Utf8(issued));
    QVERIFY(FForm->CardNoTxt->text().isEmpty());
    GrabWidget(FForm.get(), "doorlock-test-issued");

    QTest::mouseClick(FForm->ReadCardBtn, Qt::LeftButton);
    QCOMPARE(FForm->CardNoTxt->text(), Utf8(cardNo));
    QCOMPARE(FForm->OutcomeLabel->text(), Utf8("读卡成功,卡号为:" + cardNo));
    QVERIFY(Logged(FHost->LogEntries(), "读卡成功,卡号为:" + cardNo));
    GrabWidget(FForm.get(), "doorlock-test-read");

    QTest::mouseClick(FForm->EraseCardBtn, Qt::LeftButton);
    QVERIFY(FHost->Sim.card().blank());
    QVERIFY(Logged(FHost->LogEntries(), "销卡成功"));
    QCOMPARE(FForm->OutcomeLabel->text(), Utf8("销卡成功"));
    QVERIFY(FForm->CardNoTxt->text().isEmpty());

    const auto records = FHost->Rows(
        "select RegisterId, CardNo, RoomNo, CardType, CheckInTime, CheckOutTime, IsCopy, GuestName from "
        "T_IssueCardRecord");
    QCOMPARE(records.size(), std::size_t(1));
    QCOMPARE(Utf8(records[0]),
             Utf8("|" + cardNo + "|00011048576|1|2010-06-01 12:00:00.000|2010-06-03 12:00:00.000|0|Test"));
  }

  // Each way a call fails, and a blank card read, shows on the line in the words of the log (the
  // blank card's line says what its "card number 0" means), and empties the number box.
  void outcomeLineSaysWhyNoCard_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("room");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("noCard");
    QTest::addColumn<bool>("otherAgent");  // the encoder's cards take another agent number
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("logged");  // "": the line itself
    QTest::addColumn<QString>("shot");
    const QString lockOne = "1048576";
    QTest::newRow("write, silent encoder")
        << "WriteCardBtn" << lockOne << true << false << false << Utf8("发卡失败：发卡器无应答") << ""
        << "doorlock-test-silent";
    QTest::newRow("read, silent encoder")
        << "ReadCardBtn" << lockOne << true << false << false << Utf8("读卡失败：发卡器无应答") << ""
        << "";
    QTest::newRow("erase, silent encoder")
        << "EraseCardBtn" << lockOne << true << false << false << Utf8("销卡失败：发卡器无应答") << ""
        << "";
    QTest::newRow("read, no card") << "ReadCardBtn" << lockOne << false << true << false << Utf8("读卡失败：无卡") << ""
                                   << "doorlock-test-no-card";
    QTest::newRow("read, blank card") << "ReadCardBtn" << lockOne << false << false << false
                                      << Utf8("读卡：无卡（空白卡）") << Utf8("读卡成功,卡号为:0")
                                      << "doorlock-test-blank";
    QTest::newRow("write, room no lock number")
        << "WriteCardBtn"
        << "01" << false << false << false << Utf8("发卡失败：房间号 01 不是门锁编号（门锁编号须为 1048576 的整数倍）")
        << ""
        << "doorlock-test-refused";
    QTest::newRow("write, refused by the encoder")
        << "WriteCardBtn" << lockOne << false << false << true << Utf8("发卡失败：密码错误") << ""
        << "doorlock-test-refused-agent";
  }
  void outcomeLineSaysWhyNoCard() {
    QFETCH(QString, button);
    QFETCH(QString, room);
    QFETCH(bool, silent);
    QFETCH(bool, noCard);
    QFETCH(bool, otherAgent);
    QFETCH(QString, line);
    QFETCH(QString, logged);
    QFETCH(QString, shot);
    q518sim::Options sim;
    if (otherAgent) sim.agentNum = 259;
    Open({}, sim);
    CardYears();
    FForm->RoomNoTxt->setText(room);
    FForm->CardNoTxt->setText("123");  // from a card read before
    q518sim::Faults faults;
    faults.silent = silent;
    faults.noCard = noCard;
    FHost->Sim.setFaults(faults);
    QTest::mouseClick(FForm->findChild<QPushButton*>(button), Qt::LeftButton);

    QCOMPARE(FForm->OutcomeLabel->text(), line);
    QVERIFY2(Logged(FHost->LogEntries(), ToUtf8(logged.isEmpty() ? line : logged)), qPrintable(logged));
    QVERIFY(FForm->CardNoTxt->text().isEmpty());
    QVERIFY(FHost->Sim.card().blank());
    if (!shot.isEmpty()) GrabWidget(FForm.get(), qPrintable(shot));
  }

  // The dialog's own stay fits the years the card can hold (CardYearBase): an hour ago to two days
  // ahead when today lies in them, else moved whole to their end or start, with the reason on the
  // line. The defaults then write a card; with local records on, the card starts now and is
  // refused, the line saying why.
  void defaultsIssueACardOrSayWhyNot_data() {
    QTest::addColumn<int>("cycles");  // the setting's cycle, counted from today's
    QTest::addColumn<bool>("localRecords");
    QTest::addColumn<QString>("checkIn");  // "": an hour ago
    QTest::addColumn<QString>("opening");  // the line as the dialog opens
    QTest::addColumn<QString>("written");  // the line after 写卡; "": the issue line of the log
    const int today = CycleHolding(Now());
    const auto cycle = [](int ABase) { return std::to_string(ABase) + "-" + std::to_string(ABase + 15); };
    const std::string dayIn = DateToStr(Now() - 1.0 / 24), dayOut = DateToStr(Now() + 2);
    QTest::newRow("today in the cycle") << 0 << false << ""
                                        << ""
                                        << "";
    QTest::newRow("cycle before today: its last days")
        << -1 << false << Utf8(std::to_string(today - 1) + "-12-29 22:59:59")
        << Utf8("默认结束日期 " + dayOut + " 超出门锁时钟周期 " + cycle(today - 16) +
                "（CardYearBase），已改为卡片能保存的最晚日期")
        << "";
    QTest::newRow("cycle after today: its first days")
        << 1 << false << Utf8(std::to_string(today + 16) + "-01-01 00:00:00")
        << Utf8("默认起始日期 " + dayIn + " 早于门锁时钟周期 " + cycle(today + 16) +
                "（CardYearBase），已改为卡片能保存的最早日期")
        << "";
    QTest::newRow("cycle before today, local records: refused")
        << -1 << true << Utf8(std::to_string(today - 1) + "-12-29 22:59:59")
        << Utf8("默认结束日期 " + dayOut + " 超出门锁时钟周期 " + cycle(today - 16) +
                "（CardYearBase），已改为卡片能保存的最晚日期")
        << Utf8("发卡失败：起始年份 " + DateToStr(Now()).substr(0, 4) + " 不在门锁时钟周期 " + cycle(today - 16) +
                " 内");
  }
  void defaultsIssueACardOrSayWhyNot() {
    QFETCH(int, cycles);
    QFETCH(bool, localRecords);
    QFETCH(QString, checkIn);
    QFETCH(QString, opening);
    QFETCH(QString, written);
    const TDateTime before = Now();
    const int today = CycleHolding(before);
    if (CycleHolding(before + 2.1) != today || CycleHolding(before - 0.1) != today)
      QSKIP("too near the edge of a cycle");
    Open("CardYearBase=" + std::to_string(today + 16 * cycles) + "\r\n" +
         (localRecords ? "UseNativeDoorlockDb=1\r\n" : ""));
    QCOMPARE(FForm->OutcomeLabel->text(), opening);
    const TDateTime in = StrToDateTime(ToUtf8(FForm->CheckInDateTimeTxt->text()));
    const TDateTime out = StrToDateTime(ToUtf8(FForm->CheckOutDateTimeTxt->text()));
    if (checkIn.isEmpty())
      QVERIFY(in >= before - 1.0 / 24 - 1.0 / 86400 && in <= Now() - 1.0 / 24);
    else
      QCOMPARE(FForm->CheckInDateTimeTxt->text(), checkIn);
    QCOMPARE(DateTimeToMilliSeconds(out - in), DateTimeToMilliSeconds(2 + 1.0 / 24));
    if (cycles == -1 && !localRecords) GrabWidget(FForm.get(), "doorlock-test-defaults-moved");

    QTest::mouseClick(FForm->WriteCardBtn, Qt::LeftButton);
    const auto log = FHost->LogEntries();
    if (written.isEmpty()) {
      QVERIFY(!FHost->Sim.card().blank());
      const std::string issued = "发卡成功,卡号为:" + LockOneCardNumber(in);
      QVERIFY(Logged(log, issued));
      QCOMPARE(FForm->OutcomeLabel->text(), Utf8(issued));
    } else {
      QVERIFY(FHost->Sim.card().blank());
      QVERIFY(Logged(log, ToUtf8(written)));
      QCOMPARE(FForm->OutcomeLabel->text(), written);
    }
  }

  // A failed write still leaves its issue record, with card number 0.
  void failedWriteIsRecorded() {
    Open("SaveDoorlockRecord=1\r\n");
    CardYears();
    q518sim::Faults faults;
    faults.noCard = true;
    FHost->Sim.setFaults(faults);
    QTest::mouseClick(FForm->WriteCardBtn, Qt::LeftButton);
    QVERIFY(HasEntryStartingWith(FHost->LogEntries(), "发卡失败："));
    QCOMPARE(FHost->Rows("select RegisterId, CardNo, RoomNo from T_IssueCardRecord"),
             std::vector<std::string>{"|0|00011048576"});
  }

  // A date-time that does not read is refused in the error box before anything happens.
  void unreadableDateTimeWritesNothing_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("check-in cleared") << "CheckInDateTimeTxt"
                                      << "" << Utf8("起始时间“”不是有效的日期时间（格式如 2008-06-01 13:05:00）");
    QTest::newRow("check-out not a date")
        << "CheckOutDateTimeTxt"
        << "2010-13-01 12:00:00"
        << Utf8("结束时间（“到”）“2010-13-01 12:00:00”不是有效的日期时间（格式如 2008-06-01 13:05:00）");
  }
  void unreadableDateTimeWritesNothing() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, message);
    Open("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    CardYears();
    FForm->IsCopyCheckBox->setChecked(true);
    FForm->findChild<QLineEdit*>(edit)->setText(text);
    bool waitCursorWithTheBox = true;
    const auto seen =
        DriveModals([&] { QTest::mouseClick(FForm->WriteCardBtn, Qt::LeftButton); },
                    {Then([&](QWidget*) { waitCursorWithTheBox = QApplication::overrideCursor() != nullptr; },
                          Grab("doorlock-test-bad-date", PressOk()))});
    QVERIFY(!waitCursorWithTheBox);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(seen.size(), std::size_t(1));
    QCOMPARE(seen[0].Title, Utf8("QuorvelNimbra门锁接口"));
    QCOMPARE(seen[0].Text, message);
    QCOMPARE(FForm->OutcomeLabel->text(), Utf8("发卡失败：") + message);
    QCOMPARE(seen[0].Icon, QMessageBox::Critical);
    QVERIFY(FHost->Sim.requests().empty());
    QVERIFY(FHost->Rows("select * from T_IssueCardRecord").empty());
    QVERIFY(FHost->Rows("select * from T_Room").empty());
    QVERIFY(FForm->isVisible());
  }

  // A slow or silent encoder: the wait cursor while the call runs, none after it, and a click given
  // meanwhile is dropped instead of starting another call; a click after the call works again.
  void busyWhileTheEncoderIsSlow_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("logged");
    QTest::newRow("read, slow") << "ReadCardBtn" << false << "读卡成功";
    QTest::newRow("write, slow") << "WriteCardBtn" << false << "发卡成功";
    QTest::newRow("erase, silent: fails") << "EraseCardBtn" << true << "销卡失败";
  }
  void busyWhileTheEncoderIsSlow() {
    QFETCH(QString, button);
    QFETCH(bool, silent);
    QFETCH(QString, logged);
    auto during = std::make_shared<TDuringCall>();
    q518sim::Options sim;
    sim.log = [during](const std::string& ALine) { during->OnSimulatorLine(ALine); };
    Open({}, sim);
    CardYears();
    FForm->RoomNoTxt->setText("1048576");
    auto* target = FForm->findChild<QPushButton*>(button);
    q518sim::Faults faults;
    faults.replyDelayMs = 400;
    faults.silent = silent;
    FHost->Sim.setFaults(faults);
    during->ClickDuringCall(target);

    QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(during->Cursor.load(), int(Qt::WaitCursor));
    QVERIFY(!during->ClickOn.load());  // the second click was given during the call
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(HasEntryStartingWith(FHost->LogEntries(), ToUtf8(logged)));
    const std::size_t oneCall = FHost->Sim.requests().size();
    QVERIFY(oneCall > 0);
    QCoreApplication::processEvents();
    QCOMPARE(FHost->Sim.requests().size(), oneCall);

    FHost->Sim.setFaults({});
    ClickNow(target);
    QVERIFY(FHost->Sim.requests().size() > oneCall);
    QVERIFY(!QApplication::overrideCursor());
  }

  // The start time by the local record settings, the values handed to the driver, and the
  // encoder's turn held around every card operation.
  void startTimeRulesUnderTheRequestLock_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("storedRoom");  // a T_Room time before the write, or ""
    QTest::addColumn<QString>("start");       // "" for now less DelayMinutes
    QTest::addColumn<QString>("roomAfter");   // "" for now less DelayMinutes
    QTest::newRow("no local records: the check-in") << "UseNativeDoorlockDb=0\r\nDelayMinutes=30\r\n"
                                                    << false << ""
                                                    << "2010-06-01 12:00:00"
                                                    << "none";
    QTest::newRow("new card: now less the delay, stored") << "UseNativeDoorlockDb=1\r\nDelayMinutes=30\r\n"
                                                          << false << "2009-01-01 08:00:00"
                                                          << ""
                                                          << "";
    QTest::newRow("copy: the room's stored start") << "UseNativeDoorlockDb=1\r\nDelayMinutes=30\r\n"
                                                   << true << "2009-01-01 08:00:00"
                                                   << "2009-01-01 08:00:00"
                                                   << "2009-01-01 08:00:00";
    QTest::newRow("copy of an unknown room: now less the delay, stored at once")
        << "UseNativeDoorlockDb=1\r\nDelayMinutes=30\r\n"
        << true << ""
        << ""
        << "";
  }
  void startTimeRulesUnderTheRequestLock() {
    QFETCH(QString, settings);
    QFETCH(bool, copy);
    QFETCH(QString, storedRoom);
    QFETCH(QString, start);
    QFETCH(QString, roomAfter);
    Open(ToUtf8(settings));
    if (!storedRoom.isEmpty()) DoorlockRecordManager->InsertRoom("00011048576", StrToDateTime(ToUtf8(storedRoom)));
    // The dialog over a driver that records its calls, as the wiring would hand it one.
    TProbeDoorlock probe;
    Doorlock = &probe;
    FForm = std::make_unique<TDoorlockTestForm>(TDoorlockServices{*SysOption, &probe, FHost->Objects->Store()});
    FForm->show();
    CardYears();
    FForm->IsCopyCheckBox->setChecked(copy);
    const TDateTime before = Now();
    QTest::mouseClick(FForm->WriteCardBtn, Qt::LeftButton);
    const TDateTime after = Now();

    QCOMPARE(probe.Calls.size(), std::size_t(1));
    const std::string startText = DateTimeToStr(probe.Start);
    if (start.isEmpty()) {
      QVERIFY(probe.Start >= IncMinute(before, -30) - 1.0 / 86400 && probe.Start <= IncMinute(after, -30));
    } else {
      QCOMPARE(Utf8(startText), start);
    }
    QCOMPARE(Utf8(probe.Calls[0]), Utf8("IssueCard(|00|01|1048576|Test|" + startText + "|" + startText +
                                        "|2010-06-03 12:00:00|2010-06-03 12:00:00|" + (copy ? "copy" : "new") + "|0)"));
    const auto rooms = FHost->Rows("select RoomNo, LastCheckInTime from T_Room");
    if (roomAfter == "none") {
      QVERIFY(rooms.empty());
    } else {
      QCOMPARE(rooms.size(), std::size_t(1));
      QCOMPARE(Utf8(rooms[0]),
               Utf8("00011048576|" +
                    DateTimeToStoreText(roomAfter.isEmpty() ? probe.Start : StrToDateTime(ToUtf8(roomAfter)))));
    }

    QTest::mouseClick(FForm->ReadCardBtn, Qt::LeftButton);
    QCOMPARE(FForm->CardNoTxt->text(), QString("4242"));
    QTest::mouseClick(FForm->EraseCardBtn, Qt::LeftButton);
    QCOMPARE(probe.LockHeld, (std::vector<bool>{true, true, true}));
    QVERIFY(!RequestLockHeld());
    FForm.reset();
    Doorlock = FHost->Driver.get();
  }
};

GUI_TEST(TDoorlockTestFormTest);
#include "DoorlockTestFormTest.moc"
