// The door-lock settings dialog against Option.ini: what it shows, cancel, modify, and a file that
// cannot be written; and the list of ports it offers.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <filesystem>

#include "CodePage.h"
#include "ConsoleSupport.h"
#include "Globals.h"
#include "GuiSupport.h"
#include "Option.h"
#include "OptionForm.h"

using namespace gui_test;

namespace {

const char* const Comment = "; kept by every save\r\n";
constexpr int Added = 99;

// The device a port name stands for: COMn is /dev/ttyS(n-1), anything else is itself.
QString DeviceOf(const QString& APort) {
  static const QRegularExpression com("^COM([1-9][0-9]*)$", QRegularExpression::CaseInsensitiveOption);
  const auto match = com.match(APort);
  return match.hasMatch() ? "/dev/ttyS" + QString::number(match.captured(1).toInt() - 1) : APort;
}

std::string IniWithPort(const std::string& ADoorlockOption) {
  return std::string("[SysOption]\r\nDoorlockPortNo=0\r\nPassword=Secret1\r\n") + Comment + ADoorlockOption;
}

// Shows the dialog, lets AFill change it, presses AButton, and records the boxes.
std::vector<TSeen> RunDialog(const char* AButton, std::function<void(QWidget*)> AFill, std::vector<TStep> AAfter = {}) {
  std::vector<TStep> steps{Click(AButton, std::move(AFill))};
  for (auto& step : AAfter) steps.push_back(std::move(step));
  return DriveModals(
      [] {
        TOptionForm form;
        form.exec();
      },
      steps);
}

}  // namespace

class TOptionFormTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TConsoleHost> FHost;

private slots:
  void cleanup() { FHost.reset(); }

  void showsTheStoredSettings_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("agent");
    // index: -1 none selected, Added the stored port added after the offered ones.
    QTest::newRow("no section: the defaults") << ""
                                              << "COM1" << 0 << "";
    QTest::newRow("lower case") << "[DoorlockOption]\r\nPortName=com3\r\nAgentNum=258\r\n"
                                << "COM3" << 2 << "258";
    QTest::newRow("/dev/ttyS3: its COM name") << "[DoorlockOption]\r\nPortName=/dev/ttyS3\r\nAgentNum=1\r\n"
                                              << "COM4" << 3 << "1";
    QTest::newRow("not in the list: added") << "[DoorlockOption]\r\nPortName=COM12\r\nAgentNum=x\r\n"
                                            << "COM12" << Added << "x";
    QTest::newRow("empty: none") << "[DoorlockOption]\r\nPortName=\r\nAgentNum=x\r\n"
                                 << "" << -1 << "x";
  }
  void showsTheStoredSettings() {
    QFETCH(QString, section);
    QFETCH(QString, port);
    QFETCH(int, index);
    QFETCH(QString, agent);
    FHost = std::make_unique<TConsoleHost>(IniWithPort(ToUtf8(section)));
    TOptionForm form;
    const auto offered = PortNameChoices("/dev");
    QCOMPARE(form.PortNameCmb->currentText(), port);
    QCOMPARE(form.PortNameCmb->currentIndex(), index == Added ? int(offered.size()) : index);
    QCOMPARE(form.AgentNumEdit->text(), agent);

    QCOMPARE(form.windowTitle(), Utf8("修改门锁参数"));
    QCOMPARE(form.Label1->text(), Utf8("设置端口  "));
    QCOMPARE(form.Label3->text(), Utf8("代理标识"));
    QCOMPARE(form.OKBtn->text(), Utf8("修改"));
    QCOMPARE(form.CancelBtn->text(), Utf8("取消"));
    QVERIFY(form.PortNameCmb->isEditable());
    // COM1 to COM8, then this machine's serial devices, then the stored port when it is none of them.
    QStringList items;
    for (int i = 0; i < form.PortNameCmb->count(); ++i) items << form.PortNameCmb->itemText(i);
    QStringList expected;
    for (const std::string& choice : offered) expected << Utf8(choice);
    if (index == Added) expected << port;
    QCOMPARE(items, expected);
    QCOMPARE(items.mid(0, 8), (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
    QStringList devices;
    for (const QString& item : items) devices << DeviceOf(item);
    QCOMPARE(devices.removeDuplicates(), 0);
    if (index == 2) {
      form.show();
      GrabWidget(&form, "options");
    }
  }

  // Devices are found by name only; in natural order after the COM names; ttyS0 to ttyS7 only
  // under their COM names.
  void portChoicesListTheSerialDevices() {
    velmor_test::TTempDir dev;
    for (const char* name :
         {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "tty0", "console", "ttyS0", "ttyprintk", "ttyS7", "ttyS8", "ttyS07"})
      velmor_test::WriteFile(dev.File(name), "");
    std::vector<std::string> expected{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
    for (const char* name : {"ttyACM1", "ttyS07", "ttyS8", "ttyS10", "ttyUSB0"}) expected.push_back(dev.File(name));
    QCOMPARE(PortNameChoices(dev.Path()), expected);
    QCOMPARE(PortNameChoices(dev.File("missing")).size(), std::size_t(8));
  }

  void cancelWritesNothing() {
    FHost = std::make_unique<TConsoleHost>(IniWithPort("[DoorlockOption]\r\nPortName={PORT}\r\nAgentNum=258\r\n"));
    const std::string before = FHost->Ini();
    const auto seen = RunDialog("CancelBtn", [](QWidget* AWindow) {
      AWindow->findChild<QComboBox*>("PortNameCmb")->setEditText("COM5");
      AWindow->findChild<QLineEdit*>("AgentNumEdit")->setText("999");
    });
    QCOMPARE(Names(seen), QStringList{"OptionForm"});
    QCOMPARE(FHost->Ini(), before);
    QCOMPARE(Option->PortName(), FHost->Sim.devicePath());
    QCOMPARE(Option->AgentNum(), std::string("258"));
  }

  void modifySavesWhatIsShown_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("choose");  // -1: type instead
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("saved");
    QTest::newRow("typed port") << "{PORT}" << -1 << "COM12"
                                << "77"
                                << "COM12";
    QTest::newRow("chosen port") << "{PORT}" << 3 << ""
                                 << "77"
                                 << "COM4";
    QTest::newRow("typed path, kept as is") << "{PORT}" << -1 << " /dev/ttyUSB7 "
                                            << "12a"
                                            << " /dev/ttyUSB7 ";
    QTest::newRow("unknown port left alone: kept") << "COM12" << -2 << ""
                                                   << ""
                                                   << "COM12";
  }
  void modifySavesWhatIsShown() {
    QFETCH(QString, stored);
    QFETCH(int, choose);
    QFETCH(QString, typed);
    QFETCH(QString, agent);
    QFETCH(QString, saved);
    FHost = std::make_unique<TConsoleHost>(
        IniWithPort("[DoorlockOption]\r\nPortName=" + ToUtf8(stored) + "\r\nAgentNum=258\r\nDelayMinutes=5\r\n"));
    const auto seen = RunDialog("OKBtn",
                                [&](QWidget* AWindow) {
                                  auto* combo = AWindow->findChild<QComboBox*>("PortNameCmb");
                                  if (choose >= 0) combo->setCurrentIndex(choose);
                                  if (choose == -1) combo->setEditText(typed);
                                  if (choose != -2) AWindow->findChild<QLineEdit*>("AgentNumEdit")->setText(agent);
                                },
                                {Grab("options-saved", PressOk())});
    QCOMPARE(Names(seen), (QStringList{"OptionForm", "QMessageBox"}));
    QCOMPARE(seen[1].Title, Utf8("提示"));
    QCOMPARE(seen[1].Text, Utf8("参数已经发生变化,请重新启动程序"));
    QCOMPARE(seen[1].Icon, QMessageBox::Information);

    const std::string ini = FHost->Ini();
    const std::string agentSaved = choose == -2 ? "258" : ToUtf8(agent);
    // A value with blanks around it may stand in quotes, so that it reads back the same.
    const std::string rest = "\r\nAgentNum=" + agentSaved + "\r\n";
    QVERIFY2(ini.find("PortName=" + ToUtf8(saved) + rest) != std::string::npos ||
                 ini.find("PortName=\"" + ToUtf8(saved) + "\"" + rest) != std::string::npos,
             ini.c_str());
    QVERIFY(ini.find(Comment) != std::string::npos);
    QVERIFY(ini.find("DelayMinutes=5") != std::string::npos);
    QCOMPARE(Option->PortName(), ToUtf8(saved));
    QCOMPARE(Option->AgentNum(), agentSaved);
  }

  // A port the list does not offer is shown and saved again byte for byte when the box is left
  // alone; the simulator's link still reaches the encoder afterwards.
  void storedPortSurvivesModify_data() {
    QTest::addColumn<QString>("stored");  // "{LINK}": a link to the simulator's terminal
    QTest::newRow("the simulator's link") << "{LINK}";
    QTest::newRow("a COM name beyond the list") << "COM12";
    QTest::newRow("an adapter by id") << "/dev/serial/by-id/usb-Vendor_Serial_A50285BI-if00-port0";
    QTest::newRow("mixed case, spaces inside, not ASCII") << Utf8("/Run Data/门锁/Encoder-TTY");
  }
  void storedPortSurvivesModify() {
    QFETCH(QString, stored);
    velmor_test::TTempDir links;
    q518sim::Options sim;
    sim.linkPath = links.File("encoder-tty");
    const std::string port = stored == "{LINK}" ? sim.linkPath : ToUtf8(stored);
    const std::string line = "\r\nPortName=" + Utf8ToGbk(port) + "\r\nAgentNum=258\r\n";  // the file is GBK
    FHost = std::make_unique<TConsoleHost>(IniWithPort("[DoorlockOption]" + line), false, sim);
    QStringList items;
    const auto seen = RunDialog("OKBtn",
                                [&](QWidget* AWindow) {
                                  auto* combo = AWindow->findChild<QComboBox*>("PortNameCmb");
                                  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
                                  QCOMPARE(combo->currentText(), Utf8(port));
                                  if (stored == "{LINK}") GrabWidget(AWindow, "options-link");
                                },
                                {PressOk()});
    QCOMPARE(Names(seen), (QStringList{"OptionForm", "QMessageBox"}));
    QCOMPARE(items.count(Utf8(port)), 1);
    QStringList devices;
    for (const QString& item : items) devices << DeviceOf(item);
    QCOMPARE(devices.removeDuplicates(), 0);

    const std::string ini = FHost->Ini();
    QVERIFY2(ini.find(line) != std::string::npos, ini.c_str());
    QCOMPARE(Option->PortName(), port);
    if (stored == "{LINK}") {
      std::int64_t cardNo = -1;
      QVERIFY(FHost->Driver->ReadCard(cardNo));
    }
  }

  // A typed port is saved as typed, never made into a listed one: the simulator's link typed while
  // a longer name of the same folder, or the same name in other letters, is listed; by Enter and
  // by 修改. The file differs from before in that value alone.
  void typedPortIsSavedAsTyped_data() {
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QString>("listed");  // the stored port, in the link's folder
    QTest::newRow("Enter, a longer name listed") << true << "ttyUSB10";
    QTest::newRow("修改, a longer name listed") << false << "ttyUSB10";
    QTest::newRow("Enter, the name in capitals listed") << true << "TTYUSB1";
    QTest::newRow("修改, the name in capitals listed") << false << "TTYUSB1";
  }
  void typedPortIsSavedAsTyped() {
    QFETCH(bool, enter);
    QFETCH(QString, listed);
    velmor_test::TTempDir links;
    q518sim::Options sim;
    sim.linkPath = links.File("ttyUSB1");
    const std::string longer = links.File(ToUtf8(listed));
    const auto ini = [](const std::string& APort) {
      return IniWithPort("[DoorlockOption]\r\nPortName=" + APort + "\r\nAgentNum=258\r\nDelayMinutes=5\r\n");
    };
    FHost = std::make_unique<TConsoleHost>(ini(longer), false, sim);
    const auto typePort = [&](QWidget* AWindow) {
      auto* combo = AWindow->findChild<QComboBox*>("PortNameCmb");
      QVERIFY(combo->findText(Utf8(longer)) >= 0);
      // Typed as the operator would: the window active, the box focused.
      QApplication::setActiveWindow(AWindow);
      combo->lineEdit()->setFocus();
      QVERIFY(combo->lineEdit()->hasFocus());
      combo->lineEdit()->selectAll();
      QTest::keyClicks(combo->lineEdit(), Utf8(sim.linkPath));
      QCOMPARE(combo->currentText(), Utf8(sim.linkPath));
      if (enter && listed == "ttyUSB10") GrabWidget(AWindow, "options-typed-prefix");
    };
    TStep press = Click("OKBtn", typePort);
    if (enter)
      press = [&](QWidget* AWindow) {
        typePort(AWindow);
        auto* edit = AWindow->findChild<QComboBox*>("PortNameCmb")->lineEdit();
        QMetaObject::invokeMethod(
            edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); }, Qt::QueuedConnection);
      };
    const auto seen = DriveModals(
        [] {
          TOptionForm form;
          form.exec();
        },
        {press, PressOk()});
    QCOMPARE(Names(seen), (QStringList{"OptionForm", "QMessageBox"}));
    QCOMPARE(seen[1].Text, Utf8("参数已经发生变化,请重新启动程序"));
    QCOMPARE(FHost->Ini(), ini(sim.linkPath));
    QCOMPARE(Option->PortName(), sim.linkPath);
    // What was saved is the simulator's own link.
    std::int64_t cardNo = -1;
    QVERIFY(FHost->Driver->ReadCard(cardNo));
  }

  // The settings file cannot be replaced: the error box, no restart message, the dialog stays
  // open, and the values hold for this run.
  void modifyThatCannotBeSaved() {
    FHost = std::make_unique<TConsoleHost>();
    std::filesystem::remove(FHost->IniPath());
    std::filesystem::create_directory(FHost->IniPath());
    const std::string Elsewhere = FHost->Dir.File("no-such-port");
    const auto seen = RunDialog("OKBtn",
                                [&](QWidget* AWindow) {
                                  AWindow->findChild<QComboBox*>("PortNameCmb")->setEditText(Utf8(Elsewhere));
                                  AWindow->findChild<QLineEdit*>("AgentNumEdit")->setText("5");
                                },
                                {PressOk(), CancelDialog()});
    QCOMPARE(Names(seen), (QStringList{"OptionForm", "QMessageBox", "OptionForm"}));
    QCOMPARE(seen[1].Text, Utf8("Unable to write to " + FHost->IniPath()));
    QCOMPARE(seen[1].Icon, QMessageBox::Critical);
    QCOMPARE(Option->PortName(), Elsewhere);
    QCOMPARE(Option->AgentNum(), std::string("5"));
  }
};

GUI_TEST(TOptionFormTest);
#include "OptionFormTest.moc"
