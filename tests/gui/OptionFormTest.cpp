// The door-lock settings dialog against Option.ini: what it shows, cancel, modify, and a file that
// cannot be written; and the list of ports it offers.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <filesystem>

#include "ConsoleSupport.h"
#include "Globals.h"
#include "GuiSupport.h"
#include "Option.h"
#include "OptionForm.h"

using namespace gui_test;

namespace {

const char* const Comment = "; kept by every save\r\n";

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
    QTest::newRow("no section: the defaults") << "" << "COM1" << 0 << "";
    QTest::newRow("lower case") << "[DoorlockOption]\r\nPortName=com3\r\nAgentNum=258\r\n" << "COM3" << 2 << "258";
    QTest::newRow("not in the list") << "[DoorlockOption]\r\nPortName=COM12\r\nAgentNum=x\r\n" << "" << -1 << "x";
  }
  void showsTheStoredSettings() {
    QFETCH(QString, section);
    QFETCH(QString, port);
    QFETCH(int, index);
    QFETCH(QString, agent);
    FHost = std::make_unique<TConsoleHost>(IniWithPort(ToUtf8(section)));
    TOptionForm form;
    QCOMPARE(form.PortNameCmb->currentText(), port);
    QCOMPARE(form.PortNameCmb->currentIndex(), index);
    QCOMPARE(form.AgentNumEdit->text(), agent);

    QCOMPARE(form.windowTitle(), Utf8("修改门锁参数"));
    QCOMPARE(form.Label1->text(), Utf8("设置端口  "));
    QCOMPARE(form.Label3->text(), Utf8("代理标识"));
    QCOMPARE(form.OKBtn->text(), Utf8("修改"));
    QCOMPARE(form.CancelBtn->text(), Utf8("取消"));
    QVERIFY(form.PortNameCmb->isEditable());
    // COM1 to COM8, then this machine's serial devices.
    QStringList items;
    for (int i = 0; i < form.PortNameCmb->count(); ++i) items << form.PortNameCmb->itemText(i);
    QStringList expected;
    for (const std::string& choice : PortNameChoices("/dev")) expected << Utf8(choice);
    QCOMPARE(items, expected);
    QCOMPARE(items.mid(0, 8), (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
    if (index == 2) {
      form.show();
      GrabWidget(&form, "options");
    }
  }

  // Devices are found by name only; in natural order after the COM names.
  void portChoicesListTheSerialDevices() {
    velmor_test::TTempDir dev;
    for (const char* name : {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "tty0", "console", "ttyS0", "ttyprintk"})
      velmor_test::WriteFile(dev.File(name), "");
    std::vector<std::string> expected{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
    for (const char* name : {"ttyACM1", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0"}) expected.push_back(dev.File(name));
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
    QTest::newRow("typed port") << "{PORT}" << -1 << "COM12" << "77" << "COM12";
    QTest::newRow("chosen port") << "{PORT}" << 3 << "" << "77" << "COM4";
    QTest::newRow("typed path, kept as is") << "{PORT}" << -1 << " /dev/ttyUSB7 " << "12a" << " /dev/ttyUSB7 ";
    QTest::newRow("unknown port left alone: saved empty") << "COM12" << -2 << "" << "" << "";
  }
  void modifySavesWhatIsShown() {
    QFETCH(QString, stored);
    QFETCH(int, choose);
    QFETCH(QString, typed);
    QFETCH(QString, agent);
    QFETCH(QString, saved);
    FHost = std::make_unique<TConsoleHost>(
        IniWithPort("[DoorlockOption]\r\nPortName=" + ToUtf8(stored) + "\r\nAgentNum=258\r\nDelayMinutes=5\r\n"));
    const auto seen = RunDialog(
        "OKBtn",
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
    QVERIFY2(ini.find("PortName=" + ToUtf8(saved) + "\r\nAgentNum=" + agentSaved + "\r\n") != std::string::npos,
             ini.c_str());
    QVERIFY(ini.find(Comment) != std::string::npos);
    QVERIFY(ini.find("DelayMinutes=5") != std::string::npos);
    QCOMPARE(Option->PortName(), ToUtf8(saved));
    QCOMPARE(Option->AgentNum(), agentSaved);
  }

  // The settings file cannot be replaced: the error box, no restart message, the dialog stays
  // open, and the values hold for this run.
  void modifyThatCannotBeSaved() {
    FHost = std::make_unique<TConsoleHost>();
    std::filesystem::remove(FHost->IniPath());
    std::filesystem::create_directory(FHost->IniPath());
    const std::string Elsewhere = FHost->Dir.File("no-such-port");
    const auto seen = RunDialog(
        "OKBtn",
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
