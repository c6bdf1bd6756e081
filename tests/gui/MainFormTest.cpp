// The main window: its layout, the listener it runs, closing behind the administrator password,
// the actions by mode, and the About dialog.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AboutForm.h"
#include "BaseDoorlock.h"
#include "BaseMember.h"
#include "BasePolice.h"
#include "ChildProcess.h"
#include "ConsoleMemo.h"
#include "ConsoleSupport.h"
#include "Consts.h"
#include "DateTime.h"
#include "Encoders.h"
#include "Globals.h"
#include "GuiSupport.h"
#include "HostFiles.h"
#include "LogFile.h"
#include "MainForm.h"
#include "MemberUnit.h"
#include "PoliceUnit.h"
#include "Q518Doorlock.h"
#include "RecordStore.h"
#include "StatusLabel.h"
#include "SysOption.h"
#include "VelmorVersion.h"

using namespace gui_test;

namespace {

// What the panel says first at start-up when CardYearBase is left at 2000 and today lies after 2015.
QString CycleWarning() { return QString::fromStdString(Q518::CardCycleWarning(2000, Now())); }

// A listening socket that holds a loopback port for the test.
class TPortHolder {
public:
  TPortHolder() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FFd, 1);
    socklen_t size = sizeof addr;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &size);
    Port = ntohs(addr.sin_port);
  }
  ~TPortHolder() { ::close(FFd); }
  TPortHolder(const TPortHolder&) = delete;
  TPortHolder& operator=(const TPortHolder&) = delete;
  unsigned short Port = 0;

private:
  int FFd = -1;
};

class TOnePolice final : public TBasePolice {
public:
  void ShowOptions() override {}
  bool GetGuest(TGuest& AGuest) override {
    if (!HasGuest) return false;
    AGuest.RoomNo = "0101";
    AGuest.EnterTime = "2010-08-26 15:00:00";
    AGuest.IdCardType = "99";
    AGuest.IdCardNo = "110101198001010011";
    AGuest.Name = "张三 & <李>";
    AGuest.Nationality = "中国";
    AGuest.GenderID = GenderID;
    AGuest.Salutation = "Mr";
    AGuest.CountryCode = "CHN";
    AGuest.ProvinceCode = "11";
    AGuest.Address = "北京市东城区 1 号";
    AGuest.Birthday = "1980-01-01";
    return true;
  }
  bool HasGuest = true;
  std::string GenderID = "1";
};

class TIdleMember final : public TBaseMember {
public:
  void ShowOptions() override {}
  bool OpenPort() override { return true; }
  bool ClosePort() override { return true; }
  bool Beep() override { return true; }
  bool WriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 std::int32_t) override {
    return false;
  }
  bool ReadCard(bool, std::string&, std::string&, std::string&, std::string&, std::string&, std::int32_t) override {
    return false;
  }
};

QStringList ItemNames(const QMenu* AMenu) {
  QStringList names;
  for (const QAction* item : AMenu->actions()) names << item->objectName() + "=" + item->text();
  return names;
}

}  // namespace

class TMainFormTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TConsoleHost> FHost;
  std::unique_ptr<THandlerServices> FServices;
  std::unique_ptr<TMainForm> FForm;

  // The window over the handlers' services as the wiring gathers them, from the objects and the
  // units of the moment; AStore in place of the host's record store when given.
  void Open(TRecordStore* AStore = nullptr) {
    FForm.reset();
    FServices = std::make_unique<THandlerServices>(*SysOption, Doorlock, AStore ? AStore : FHost->Objects->Store(),
                                                   PoliceUnit, MemberUnit);
    FForm = std::make_unique<TMainForm>(*FServices);
    FForm->show();
  }
  bool ListenerAnswers() {
    const std::string answer = Ask(FForm->ListenerPort(), ReadCardRequest);
    if (answer.rfind("<DoorResponse>", 0) == 0 && answer.find("<ResultCode>200</ResultCode>") != std::string::npos)
      return true;
    qWarning("the listener answered \"%s\"", answer.c_str());
    return false;
  }

private slots:
  void init() { FHost = std::make_unique<TConsoleHost>(); }
  void cleanup() {
    FForm.reset();
    FServices.reset();
    FHost.reset();
    PoliceUnit = nullptr;
    MemberUnit = nullptr;
  }

  void windowAsItOpens() {
    Open();
    TMainForm& form = *FForm;
    QCOMPARE(form.objectName(), QString("MainForm"));
    QCOMPARE(form.windowTitle(), Utf8("QuorvelNimbra门锁接口"));
    QCOMPARE(form.size(), QSize(873, 500));
    QVERIFY(form.CreationError().isEmpty());
    QCOMPARE(MainForm, &form);

    // The listener runs on the mode's port and the panel shows its start line, nothing else.
    QVERIFY(form.ListenerPort() != 0);
    // With CardYearBase left at 2000, after 2015 the panel first says that every card would be refused.
    QCOMPARE(form.InfoMemo->toPlainText(), CycleWarning() + "\n" + Utf8("门锁接口监听服务器已经启动..."));
    QVERIFY(!form.InfoMemo->isReadOnly());
    QVERIFY(ListenerAnswers());

    QList<QMenu*> menus;
    for (const QAction* entry : form.MainMenu->actions()) menus << entry->menu();
    QCOMPARE(menus.size(), 3);
    QCOMPARE(menus[0]->title(), Utf8("文件(&F)"));
    QCOMPARE(ItemNames(menus[0]), QStringList{Utf8("ExitMenuItem=退出(&X)")});
    QCOMPARE(menus[1]->title(), Utf8("工具(&T)"));
    QCOMPARE(ItemNames(menus[1]), (QStringList{Utf8("OptionMenuItem=选项(&O)..."), Utf8("T1=测试(&T)"),
                                               "N1=", Utf8("ChangePasswordMenuItem=更改管理员密码(&C)")}));
    QVERIFY(menus[1]->actions()[2]->isSeparator());
    QCOMPARE(menus[2]->title(), Utf8("帮助(&H)"));
    QCOMPARE(ItemNames(menus[2]), QStringList{Utf8("AboutMenuItem=关于(&A)...")});

    // Tool buttons left to right, with a gap of 8 pixels between the groups; no test button.
    QStringList buttons;
    for (QWidget* child : form.ToolBar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (auto* button = qobject_cast<QToolButton*>(child); button && button->defaultAction())
        buttons << QString::number(child->x()) + ":" + child->objectName();
    }
    std::sort(buttons.begin(), buttons.end(), [](const QString& a, const QString& b) {
      return a.section(':', 0, 0).toInt() < b.section(':', 0, 0).toInt();
    });
    for (QString& b : buttons) b = b.section(':', 1);
    QCOMPARE(buttons, (QStringList{"OptionButton", "ChangePasswordButton", "HelpButton", "ExitButton"}));
    const auto* help = form.ToolBar->findChild<QToolButton*>("HelpButton");
    const auto* change = form.ToolBar->findChild<QToolButton*>("ChangePasswordButton");
    QVERIFY(help->x() - change->geometry().right() > 8);
    QCOMPARE(help->defaultAction(), form.AboutAction);
    for (QAction* action : {form.OptionAction, form.ChangePasswordAction, form.AboutAction, form.ExitAction})
      QVERIFY2(!action->icon().isNull(), qPrintable(action->objectName()));
    QVERIFY(form.TestAction->icon().isNull());
    QVERIFY(form.StatusBar->currentMessage().isEmpty());
    QCOMPARE(form.StatusBar->objectName(), QString("StatusBar"));
    GrabWidget(&form, "main-window");
  }

  // The window's close button (and Alt+F4, which the window manager turns into the same close
  // request), the exit action, its menu entry and its tool button.
  void closingAsksForThePassword_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("close button") << "close";
    QTest::newRow("exit action") << "ExitAction";
    QTest::newRow("exit menu item") << "ExitMenuItem";
    QTest::newRow("exit tool button") << "ExitButton";
  }
  void closingAsksForThePassword() {
    QFETCH(QString, way);
    Open();
    const unsigned short port = FForm->ListenerPort();
    auto closeIt = [&] {
      if (way == "close")
        FForm->close();
      else if (auto* button = FForm->findChild<QToolButton*>(way))
        QTest::mouseClick(button, Qt::LeftButton);
      else
        FForm->findChild<QAction*>(way)->trigger();
    };

    // Cancel, and a wrong password then cancel: the window and the listener stay.
    QCOMPARE(Names(DriveModals(closeIt, {CancelDialog()})), QStringList{"CheckPasswordForm"});
    QVERIFY(FForm->isVisible());
    QVERIFY(ListenerAnswers());
    QCOMPARE(Names(DriveModals(closeIt, {Password("nope"), PressOk(), CancelDialog()})),
             (QStringList{"CheckPasswordForm", "QMessageBox", "CheckPasswordForm"}));
    QVERIFY(FForm->isVisible());
    QVERIFY(ListenerAnswers());

    // The password closes it; destroying it stops the listener.
    QCOMPARE(Names(DriveModals(closeIt, {Password("Secret1")})), QStringList{"CheckPasswordForm"});
    QVERIFY(!FForm->isVisible());
    FForm->FormDestroy();
    // Each of the two requests that checked the listener has its line.
    QStringList lines;
    for (const QString& line : FForm->InfoMemo->toPlainText().split('\n'))
      lines << QString::fromStdString(velmor_test::ActivityWithoutTimes(line.toStdString()));
    const QString read = Utf8("<time> 门锁 读卡 结果 200 用时 <n> ms");
    QCOMPARE(lines, (QStringList{CycleWarning(), Utf8("门锁接口监听服务器已经启动..."), read, read,
                                 Utf8("接口监听服务器已经停止。")}));
    QVERIFY(Refused(port));
  }

  // The status bar follows the requests the listener serves: the last card operation and its
  // result, and how many cards were issued today (failed issues and reads do not count).
  void statusBarShowsTheLastCardOperationAndTodaysCards() {
    Open();
    QCOMPARE(FForm->LastCardLabel->text(), QString());
    QCOMPARE(FForm->IssuedTodayLabel->text(), Utf8("今日发卡：0 张"));
    const auto issue = [&](const std::string& ARoom) {
      return Ask(
          FForm->ListenerPort(),
          "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterID>R1</RegisterID><BuildingCode>00</BuildingCode>"
          "<FloorCode>01</FloorCode><RoomCode>" +
              ARoom +
              "</RoomCode><GuestName>李四</GuestName><CheckInDate>2010-08-26</CheckInDate>"
              "<CheckInTime>15:30:00</CheckInTime><CheckOutDate>2010-08-27</CheckOutDate>"
              "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>");
    };
    const auto lastCard = [&] {
      static const QRegularExpression time("\\d\\d:\\d\\d:\\d\\d");
      return FForm->LastCardLabel->text().replace(time, "<time>");
    };
    struct Step {
      std::function<std::string()> request;
      const char* code;
      const char* lastCard;
      const char* issuedToday;
    };
    const Step steps[] = {
        {[&] { return issue("1048576"); }, "200", "上次卡操作：<time> 发卡 房间 1048576 结果 200", "今日发卡：1 张"},
        {[&] { return issue("0101"); }, "500", "上次卡操作：<time> 发卡 房间 0101 结果 500", "今日发卡：1 张"},
        {[&] { return issue("2097152"); }, "200", "上次卡操作：<time> 发卡 房间 2097152 结果 200", "今日发卡：2 张"},
        {[&] { return Ask(FForm->ListenerPort(), ReadCardRequest); }, "200", "上次卡操作：<time> 读卡 结果 200",
         "今日发卡：2 张"},
    };
    for (const auto& step : steps) {
      const std::string answer = step.request();
      QVERIFY2(answer.find(std::string("<ResultCode>") + step.code + "</ResultCode>") != std::string::npos,
               answer.c_str());
      QTRY_COMPARE(lastCard(), Utf8(step.lastCard));
      QCOMPARE(FForm->IssuedTodayLabel->text(), Utf8(step.issuedToday));
      QCOMPARE(FForm->LastCardLabel->toolTip(), FForm->LastCardLabel->text());
    }
    GrabWidget(FForm.get(), "main-window-status-bar");

    // The failed issue's line and a request without an answer stand out in red, with their reasons;
    // the good ones do not.
    Ask(FForm->ListenerPort(), "<DoorRequest type=\"IssueCard\"><RequestID/></DoorRequest>");
    QTRY_COMPARE(FForm->InfoMemo->document()->blockCount(), 7);
    const auto red = [&](int ABlock) {
      const QTextBlock block = FForm->InfoMemo->document()->findBlockByNumber(ABlock);
      return block.begin().fragment().charFormat().foreground().color() == QColor(0xC0, 0x00, 0x00);
    };
    const QStringList lines = FForm->InfoMemo->toPlainText().split('\n');
    QVERIFY2(lines[3].endsWith(Utf8("结果 500，原因：房间号 0101 不是门锁编号（门锁编号须为 1048576 的整数倍）")) ||
                 lines[3].contains(Utf8(" ms，原因：房间号 0101 不是门锁编号（门锁编号须为 1048576 的整数倍）")),
             qPrintable(lines[3]));
    QVERIFY2(lines[6].contains(Utf8("发卡 结果 无应答")) && lines[6].contains(Utf8("，原因：")), qPrintable(lines[6]));
    QCOMPARE((std::vector<bool>{red(2), red(3), red(4), red(5), red(6)}),
             (std::vector<bool>{false, true, false, false, true}));
    GrabWidget(FForm.get(), "main-window-failed-request");

    // The listener's field says where it serves, and that it stopped.
    QCOMPARE(FForm->ListenerLabel->text(), Utf8("监听中 :") + QString::number(FForm->ListenerPort()));
    FForm->FormDestroy();
    QCOMPARE(FForm->ListenerLabel->text(), Utf8("监听已停止"));
  }

  // A field too narrow for its text shows it cut with "…", and whole in its tooltip.
  void statusFieldsCutWithAnEllipsis() {
    Open();
    auto* field = static_cast<TStatusLabel*>(FForm->LastCardLabel);
    const QString text = Utf8("上次卡操作：") + QString(200, 'x');
    field->SetFullText(text);
    QTRY_VERIFY(field->width() < field->fontMetrics().horizontalAdvance(text));
    QVERIFY(field->ShownText().endsWith(QChar(0x2026)));
    QCOMPARE(field->toolTip(), text);
  }

  // The record store's state has its place in the status bar while there is something to say.
  void statusBarShowsTheSharedStoresState() {
    Open();
    QVERIFY(!FForm->SharedStoreLabel->isVisible());
    // A store whose state the test sets (the window looks at it on the main thread, as the test does).
    struct TAwayStore final : TRecordStore {
      TRoomStart GetLastCheckInTime(const std::string&) override { return {TRoomStart::Unreadable, 0}; }
      TRoomStart StartForCopy(const std::string&, TDateTime) override { return {TRoomStart::Unreadable, 0}; }
      void UpdateLastCheckInTime(const std::string&, TDateTime) override {}
      void SaveIssueRecord(const std::string&, const std::string&, const std::string&, std::int32_t, TDateTime,
                           TDateTime, TDateTime, bool, const std::string&, TDateTime) override {}
      std::string StateText() const override { return State; }
      std::string State = "共享记录库：无法连接，待发 2 条";
    } away;
    Open(&away);
    QTRY_VERIFY(FForm->SharedStoreLabel->isVisible());
    QCOMPARE(FForm->SharedStoreLabel->text(), Utf8("共享记录库：无法连接，待发 2 条"));
    // The state at start is on the panel too, before the listener's start line.
    QVERIFY(FForm->InfoMemo->toPlainText().contains(
        Utf8("共享记录库：无法连接，待发 2 条\n门锁接口监听服务器已经启动...")));
    GrabWidget(FForm.get(), "main-window-shared-store");
    away.State.clear();  // the store is reached again and nothing waits
    QTRY_VERIFY(!FForm->SharedStoreLabel->isVisible());
    FForm.reset();
  }

  // Door-lock settings that stop card calls are named on the panel (and in the log) at start-up.
  void unusableDoorlockSettingsAreWarnedOfAtStartUp() {
    FHost.reset();
    FHost = std::make_unique<TConsoleHost>(
        "[SysOption]\r\nDoorlockPortNo=0\r\nPassword=Secret1\r\n[DoorlockOption]\r\nPortName={PORT}\r\nAgentNum=\r\n");
    Open();
    const QString warning =
        Utf8("警告：门锁参数不可用，卡操作将失败：AgentNum（代理标识）“”不是十进制整数，发卡和注销卡请求将不被执行");
    QCOMPARE(FForm->InfoMemo->toPlainText(),
             warning + "\n" + CycleWarning() + "\n" + Utf8("门锁接口监听服务器已经启动..."));
    GrabWidget(FForm.get(), "main-window-settings-warning");
    const auto log = velmor_test::ReadLogEntries(LogFile->FileName());
    QVERIFY(std::find(log.begin(), log.end(), ToUtf8(warning)) != log.end());
    QVERIFY(ListenerAnswers());
    // They stay in the status bar, listed in its tooltip.
    QCOMPARE(FForm->WarningsLabel->text(), Utf8("启动警告 2 条（详见提示）"));
    QCOMPARE(FForm->WarningsLabel->toolTip(), warning + "\n" + CycleWarning());

    // A port name that leads to no device is named too; nothing opens it.
    FForm.reset();
    FHost.reset();
    FHost = std::make_unique<TConsoleHost>(
        "[SysOption]\r\nDoorlockPortNo=0\r\nPassword=Secret1\r\n[DoorlockOption]\r\n"
        "PortName=/dev/velmor-no-such-port\r\nAgentNum=258\r\nCardYearBase=2016\r\n");
    Open();
    const QString missing = Utf8(
        "警告：门锁参数 PortName “/dev/velmor-no-such-port” 所指的设备不存在，卡操作将失败：/dev/velmor-no-such-port");
    QVERIFY2(FForm->InfoMemo->toPlainText().startsWith(missing + "\n"), qPrintable(FForm->InfoMemo->toPlainText()));
    QCOMPARE(FForm->WarningsLabel->toolTip(), missing);
  }

  // Lines from other threads are queued to the window's thread: they appear once it runs its
  // events, whole and in each thread's order.
  void linesFromWorkersReachThePanelThroughTheUiThread() {
    QPlainTextEdit panel;
    TConsoleMemo memo(&panel);
    memo.AddLine("main");
    QCOMPARE(panel.toPlainText(), QString("main"));
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&memo, w] {
        for (int i = 0; i < 50; ++i) memo.AddLine("worker " + std::to_string(w) + " line " + std::to_string(i));
      });
    for (auto& worker : workers) worker.join();
    QCOMPARE(panel.blockCount(), 1);  // nothing touched the widget from a worker
    QTRY_COMPARE(panel.blockCount(), 201);
    const QStringList lines = panel.toPlainText().split('\n');
    for (int w = 0; w < 4; ++w) {
      int next = 0;
      for (const QString& line : lines)
        if (line.startsWith(QString("worker %1 ").arg(w)))
          QCOMPARE(line, QString("worker %1 line %2").arg(w).arg(next++));
      QCOMPARE(next, 50);
    }
  }

  // A further encoder of [Encoders] is served by the console beside the first one: its listener
  // starts and stops with the window's, and the panel names the encoder of each request.
  void furtherEncodersServeBesideTheFirst() {
    q518sim::Simulator second;
    const std::uint16_t port = velmor_test::FreePort();
    FHost.reset();
    FHost = std::make_unique<TConsoleHost>(
        "[SysOption]\r\nDoorlockPortNo=0\r\nPassword=Secret1\r\n[DoorlockOption]\r\n"
        "PortName={PORT}\r\nAgentNum=258\r\nCardYearBase=2016\r\n[Encoders]\r\n" +
        std::to_string(port) + "=" + second.devicePath() + "\r\n0=COM9\r\n");
    FForm.reset();
    FServices = std::make_unique<THandlerServices>(*SysOption, Doorlock, FHost->Objects->Store(), nullptr, nullptr);
    TMoreEncoders more(*Option, *SysOption, *FServices);
    FServices->SetMoreEncoders(&more);
    FForm = std::make_unique<TMainForm>(*FServices);
    FForm->show();
    QCOMPARE(Ask(port, ReadCardRequest).find("<ResultCode>200</ResultCode>") != std::string::npos, true);
    QVERIFY(ListenerAnswers());
    const QString panel = FForm->InfoMemo->toPlainText();
    QVERIFY2(panel.contains(Utf8("警告：发卡器表 [Encoders] 中以下行无效")) && panel.contains("0=COM9"),
             qPrintable(panel));
    QVERIFY(panel.contains(Utf8("门锁接口监听服务器已经启动... 端口 ") + QString::number(port)));
    QVERIFY(panel.contains(Utf8("发卡器 ") + QString::number(port) + Utf8("：") +
                           QString::fromStdString(second.devicePath())));
    QTRY_VERIFY(FForm->InfoMemo->toPlainText().contains(Utf8("门锁 发卡器 ") + QString::number(port) + " 读卡"));
    GrabWidget(FForm.get(), "main-window-two-encoders");
    FForm->FormDestroy();
    QVERIFY(Refused(port));
    FForm.reset();
  }

  void portInUseIsShownAndTheWindowOpens() {
    TPortHolder holder;
    FHost.reset();
    FHost = std::make_unique<TConsoleHost>(
        "[SysOption]\r\nDoorlockPortNo=" + std::to_string(holder.Port) +
        "\r\nPassword=Secret1\r\n[DoorlockOption]\r\nPortName={PORT}\r\nAgentNum=258\r\n");
    Open();
    QVERIFY(!FForm->CreationError().isEmpty());
    // The start line is only shown once the listener really listens (the card cycle's warning,
    // CardYearBase being left at 2000, comes before it all the same); the panel says in red why it
    // does not, and the status bar keeps saying so.
    QCOMPARE(FForm->InfoMemo->toPlainText(), CycleWarning() + "\n" + FForm->CreationError());
    QCOMPARE(FForm->ListenerLabel->text(), Utf8("未监听：") + FForm->CreationError());
    QVERIFY(FForm->ListenerLabel->isVisible());
    QCOMPARE(FForm->WarningsLabel->text(), Utf8("启动警告 1 条（详见提示）"));
    QCOMPARE(FForm->WarningsLabel->toolTip(), CycleWarning());
    GrabWidget(FForm.get(), "main-window-port-in-use");
    const auto seen = DriveModals([&] { FForm->ShowCreationError(); }, {Grab("error-port-in-use", PressOk())});
    QCOMPARE(seen.size(), std::size_t(1));
    QCOMPARE(seen[0].Title, Utf8("QuorvelNimbra门锁接口"));
    QCOMPARE(seen[0].Text, FForm->CreationError());
    QCOMPARE(seen[0].Icon, QMessageBox::Critical);
    QCOMPARE(seen[0].OkText, Utf8("确定"));
    QVERIFY(FForm->isVisible());
  }

  void optionsAndPasswordChangeAskFirst() {
    Open();
    // Cancelled or refused: nothing opens.
    QCOMPARE(Names(DriveModals([&] { FForm->OptionAction->trigger(); }, {CancelDialog()})),
             QStringList{"CheckPasswordForm"});
    QCOMPARE(Names(DriveModals([&] { FForm->ChangePasswordAction->trigger(); }, {CancelDialog()})),
             QStringList{"CheckPasswordForm"});
    // Accepted: the dialog of the action.
    QCOMPARE(Names(DriveModals([&] { FForm->OptionAction->trigger(); }, {Password("Secret1"), CancelDialog()})),
             (QStringList{"CheckPasswordForm", "OptionForm"}));
    QCOMPARE(Names(DriveModals([&] { FForm->ChangePasswordAction->trigger(); }, {Password("Secret1"), CancelDialog()})),
             (QStringList{"CheckPasswordForm", "ChangePasswordForm"}));
    // Test and About need no password.
    QCOMPARE(Names(DriveModals([&] { FForm->TestAction->trigger(); }, {CancelDialog()})),
             QStringList{"DoorlockTestForm"});
    QCOMPARE(Names(DriveModals([&] { FForm->AboutAction->trigger(); }, {Click("btnOK")})), QStringList{"AboutForm"});
  }

  void withoutDriverOptionsAndTestDoNothing() {
    Doorlock = nullptr;
    Open();
    QCOMPARE(Names(DriveModals([&] { FForm->OptionAction->trigger(); }, {Password("Secret1")})),
             QStringList{"CheckPasswordForm"});
    QCOMPARE(Names(DriveModals([&] { FForm->TestAction->trigger(); }, {})), QStringList{});
  }

  void modeGivesTitleListenerAndTestAction_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("startLine");
    QTest::addColumn<QStringList>("testWindows");
    QTest::newRow("police") << 2 << Utf8("QuorvelNimbra公安接口") << Utf8("公安接口监听服务器已经启动...")
                            << QStringList{"GuestBox"};
    QTest::newRow("member card") << 3 << Utf8("QuorvelNimbra会员卡接口") << Utf8("会员卡接口监听服务器已经启动...")
                                 << QStringList{"MemberTestForm"};
  }
  void modeGivesTitleListenerAndTestAction() {
    QFETCH(int, mode);
    QFETCH(QString, title);
    QFETCH(QString, startLine);
    QFETCH(QStringList, testWindows);
    TOnePolice police;
    TIdleMember member;
    PoliceUnit = &police;
    MemberUnit = &member;
    InterfaceMode = static_cast<TInterfaceMode>(mode);
    Open();
    QCOMPARE(FForm->windowTitle(), title);
    QCOMPARE(FForm->InfoMemo->toPlainText(), startLine);
    QVERIFY(FForm->ListenerPort() != 0);
    // Only the mode's own fields: the card count is the door-lock interface's, and the police
    // interface makes no card operations.
    QCOMPARE(FForm->IssuedTodayLabel->isVisible(), mode == 1);
    QCOMPARE(FForm->LastCardLabel->isVisible(), mode != 2);
    QCOMPARE(FForm->ListenerLabel->text(), Utf8("监听中 :") + QString::number(FForm->ListenerPort()));

    const auto seen = DriveModals([&] { FForm->TestAction->trigger(); },
                                  {Grab(mode == 2 ? "police-test-box" : "member-test-from-menu", PressOk())});
    QStringList names;
    for (const TSeen& s : seen) names << (s.Name == "QMessageBox" ? "GuestBox" : s.Name);
    QCOMPARE(names, testWindows);
    if (mode == 2) {
      // The police unit's record in a plain box, a field to a line, each value as the unit gave it;
      // the fields the host never reads are not shown.
      QCOMPARE(seen[0].Title, title);
      QCOMPARE(seen[0].Icon, QMessageBox::NoIcon);
      QCOMPARE(
          seen[0].Text.split('\n'),
          (QStringList{Utf8("房号：0101"), Utf8("入住时间：2010-08-26 15:00:00"), Utf8("证件号码：110101198001010011"),
                       Utf8("姓名：张三 & <李>"), Utf8("国籍：中国"), Utf8("性别：1"), Utf8("国家代码：CHN"),
                       Utf8("省份代码：11"), Utf8("地址：北京市东城区 1 号"), Utf8("出生日期：1980-01-01")}));
      // A record the response could not carry is an error, as it would be for the hotel.
      police.GenderID = "x";
      const auto refused = DriveModals([&] { FForm->TestAction->trigger(); }, {PressOk()});
      QCOMPARE(refused.size(), std::size_t(1));
      QCOMPARE(refused[0].Icon, QMessageBox::Critical);
      QVERIFY2(refused[0].Text.contains("'x'"), qPrintable(refused[0].Text));
      police.HasGuest = false;
      const auto none = DriveModals([&] { FForm->TestAction->trigger(); }, {PressOk()});
      QCOMPARE(none.size(), std::size_t(1));
      QCOMPARE(none[0].Text, Utf8("公安接口没有住客记录"));
    }
  }

  void aboutTextsFollowTheMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("title");
    QTest::newRow("door-lock") << 1 << Utf8("关于 QuorvelNimbra门锁接口") << Utf8("QuorvelNimbra门锁接口");
    QTest::newRow("police") << 2 << Utf8("关于 QuorvelNimbra公安接口") << Utf8("QuorvelNimbra公安接口");
    QTest::newRow("member card") << 3 << Utf8("关于...") << Utf8("QuorvelNimbra会员卡接口");
  }
  void aboutTextsFollowTheMode() {
    QFETCH(int, mode);
    QFETCH(QString, caption);
    QFETCH(QString, title);
    InterfaceMode = static_cast<TInterfaceMode>(mode);
    TAboutForm about;
    QCOMPARE(about.windowTitle(), caption);
    QCOMPARE(about.lblAppTitle->text(), title);
    QCOMPARE(about.lblVersion->text(), Utf8("版本 " VELMOR_VERSION_FOUR_PART));
    QVERIFY(!about.Label3->text().isEmpty());
    QVERIFY(!about.Label4->text().isEmpty());
    QCOMPARE(about.btnOK->text(), Utf8("确定(&O)"));
    QVERIFY(!about.mmo->isEnabled());
    QVERIFY(about.mmo->toPlainText().isEmpty());
    QCOMPARE(about.size(), QSize(413, 262));
    // Every text shows whole inside the dialog.
    for (QLabel* label : {about.lblAppTitle, about.lblVersion, about.Label3, about.Label4}) {
      QVERIFY(label->width() >= label->sizeHint().width());
      QVERIFY2(about.rect().contains(label->geometry()), qPrintable(label->objectName()));
    }
    if (mode == 1) GrabWidget(&about, "about");
  }
};

GUI_TEST(TMainFormTest);
#include "MainFormTest.moc"
