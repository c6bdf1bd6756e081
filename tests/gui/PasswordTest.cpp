// The administrator password: the check dialog (trimming, case, plain and hashed storage) and the
// change dialog (mismatch, success stored as a hash only, what is set can be typed, only the
// password's line changes, a file that cannot be written).
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QtTest>

#include "ChangePasswordForm.h"
#include "CheckPasswordForm.h"
#include "ConsoleSupport.h"
#include "Globals.h"
#include "GuiSupport.h"
#include "MainForm.h"
#include "SysOption.h"

using namespace gui_test;

namespace {

// The check dialog driven with AText once; then, if it is still open, cancelled.
std::pair<bool, std::vector<TSeen>> CheckWith(const QString& AText) {
  bool accepted = false;
  std::vector<TSeen> seen =
      DriveModals([&] { accepted = CheckAdminPassword(); }, {Password(AText), PressOk(), CancelDialog()});
  return {accepted, seen};
}

// The change dialog, with the two entries typed and 确定 pressed.
TStep ChangeTo(const QString& APassword, const QString& AConfirm) {
  return Click("btnOK", [=](QWidget* AWindow) {
    AWindow->findChild<QLineEdit*>("edtPswd")->setText(APassword);
    AWindow->findChild<QLineEdit*>("edtConfirmPswd")->setText(AConfirm);
  });
}

}  // namespace

class TPasswordTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TConsoleHost> FHost;

private slots:
  void cleanup() { FHost.reset(); }

  void dialogsAsTheyOpen() {
    FHost = std::make_unique<TConsoleHost>();
    TCheckPasswordForm check;
    QCOMPARE(check.windowTitle(), Utf8("请输入管理员密码"));
    QCOMPARE(check.Label1->text(), Utf8("密码："));
    QCOMPARE(check.btnOK->text(), Utf8("确定"));
    QCOMPARE(check.btnCancel->text(), Utf8("取消"));
    QVERIFY(check.btnOK->isDefault());
    QCOMPARE(check.edtPswd->echoMode(), QLineEdit::Password);
    QCOMPARE(check.edtPswd->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, check.edtPswd),
             int('*'));
    QCOMPARE(check.width(), 306);
    QVERIFY(check.Label1->geometry().right() < check.edtPswd->x());
    check.show();
    QVERIFY(QTest::qWaitForWindowExposed(&check));
    QCOMPARE(check.focusWidget(), check.edtPswd);
    check.edtPswd->setText("Secret1");
    GrabWidget(&check, "check-password");

    TChangePasswordForm change;
    QCOMPARE(change.windowTitle(), Utf8("更改管理员密码"));
    QCOMPARE(change.Label1->text(), Utf8("新密码："));
    QCOMPARE(change.Label2->text(), Utf8("新密码确认："));
    QCOMPARE(change.edtConfirmPswd->echoMode(), QLineEdit::Password);
    QCOMPARE(change.width(), 346);
    QVERIFY(change.Label2->geometry().right() < change.edtConfirmPswd->x());
    QVERIFY(change.Label2->x() >= 0);
    change.edtPswd->setText("abc");
    change.edtConfirmPswd->setText("abc");
    GrabWidget(&change, "change-password");
  }

  void check_data() {
    QTest::addColumn<bool>("hashed");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    for (const bool hashed : {false, true}) {
      const char* form = hashed ? "hashed: " : "plain: ";
      QTest::addRow("%sright", form) << hashed << "Secret1" << true;
      QTest::addRow("%sblanks around", form) << hashed << " \tSecret1  " << true;
      QTest::addRow("%swrong", form) << hashed << "Secret2" << false;
      QTest::addRow("%swrong case", form) << hashed << "secret1" << false;
      QTest::addRow("%sblank", form) << hashed << "" << false;
      QTest::addRow("%sinner blank", form) << hashed << "Secret 1" << false;
    }
  }
  void check() {
    QFETCH(bool, hashed);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    FHost = std::make_unique<TConsoleHost>(hashed ? "[SysOption]\r\nPassword=" + HashPassword("Secret1") +
                                                        "\r\n[DoorlockOption]\r\nPortName={PORT}\r\n"
                                                  : std::string());
    QCOMPARE(SysOption->PasswordIsHashed(), hashed);
    if (accepted) {
      const auto [result, seen] = CheckWith(typed);
      QVERIFY(result);
      QCOMPARE(Names(seen), QStringList{"CheckPasswordForm"});
      return;
    }
    // Refused: the box, then the dialog again with the entry kept and the focus in it.
    bool result = true;
    QString kept;
    bool focused = false;
    const auto seen = DriveModals([&] { result = CheckAdminPassword(); },
                                  {Password(typed), Grab("wrong-password", PressOk()),
                                   Then(
                                       [&](QWidget* AWindow) {
                                         auto* edit = AWindow->findChild<QLineEdit*>("edtPswd");
                                         kept = edit->text();
                                         focused = AWindow->focusWidget() == edit;
                                       },
                                       CancelDialog())});
    QVERIFY(!result);
    QCOMPARE(Names(seen), (QStringList{"CheckPasswordForm", "QMessageBox", "CheckPasswordForm"}));
    QCOMPARE(seen[1].Title, Utf8("提示"));
    QCOMPARE(seen[1].Text, Utf8("密码错误 ！"));
    QCOMPARE(seen[1].Icon, QMessageBox::Critical);
    QCOMPARE(seen[1].OkText, Utf8("确定"));
    QCOMPARE(kept, typed);
    QVERIFY(focused);
  }

  void tryAgainAfterAWrongPassword() {
    FHost = std::make_unique<TConsoleHost>();
    bool result = false;
    const auto seen =
        DriveModals([&] { result = CheckAdminPassword(); }, {Password("x"), PressOk(), Password("Secret1")});
    QVERIFY(result);
    QCOMPARE(seen.size(), std::size_t(3));
  }

  void withoutSettingsFileTheDefaultPasswordWorks() {
    FHost = std::make_unique<TConsoleHost>(std::string(), true);
    QVERIFY(CheckWith(Utf8(DefaultAdminPassword())).first);
  }

  void changeWithAMismatchChangesNothing() {
    FHost = std::make_unique<TConsoleHost>();
    const std::string before = FHost->Ini();
    QString first, second;
    const auto seen = DriveModals([] { ChangeAdminPassword(); },
                                  {ChangeTo("New1", "New2"), PressOk(),
                                   Then(
                                       [&](QWidget* AWindow) {
                                         first = AWindow->findChild<QLineEdit*>("edtPswd")->text();
                                         second = AWindow->findChild<QLineEdit*>("edtConfirmPswd")->text();
                                       },
                                       CancelDialog())});
    QCOMPARE(Names(seen), (QStringList{"ChangePasswordForm", "QMessageBox", "ChangePasswordForm"}));
    QCOMPARE(seen[1].Title, Utf8("提示"));
    QCOMPARE(seen[1].Text, Utf8("您两次输入的密码不一致，请重新输入！"));
    QCOMPARE(seen[1].Icon, QMessageBox::Critical);
    QCOMPARE(first, QString("New1"));
    QCOMPARE(second, QString("New2"));
    QCOMPARE(FHost->Ini(), before);
    QVERIFY(SysOption->CheckPassword("Secret1"));
  }

  // Different blanks around the same text count as equal; the file then holds only the hash, and
  // after a restart the new password (not the old) opens the options dialog.
  void changeIsStoredHashedAndOpensTheOptionsAfterARestart() {
    FHost = std::make_unique<TConsoleHost>();
    const auto seen = DriveModals([] { ChangeAdminPassword(); }, {ChangeTo("  Neu Pass 9", "Neu Pass 9\t"), PressOk()});
    QCOMPARE(Names(seen), (QStringList{"ChangePasswordForm", "QMessageBox"}));
    QCOMPARE(seen[1].Title, Utf8("提示"));
    QCOMPARE(seen[1].Text, Utf8("管理员密码更改成功！"));
    QCOMPARE(seen[1].Icon, QMessageBox::Information);

    const std::string ini = FHost->Ini();
    QVERIFY(ini.find("Neu Pass") == std::string::npos);
    QVERIFY(ini.find("Secret1") == std::string::npos);
    QVERIFY2(ini.find("Password=$argon2id$") != std::string::npos, ini.c_str());
    QVERIFY(ini.find("PortName=" + FHost->Sim.devicePath()) != std::string::npos);

    FHost->Reload();
    TMainForm form(*FHost->Services);
    QCOMPARE(
        Names(DriveModals([&] { form.OptionAction->trigger(); }, {Password("Secret1"), PressOk(), CancelDialog()})),
        (QStringList{"CheckPasswordForm", "QMessageBox", "CheckPasswordForm"}));
    QCOMPARE(Names(DriveModals([&] { form.OptionAction->trigger(); }, {Password("Neu Pass 9"), CancelDialog()})),
             (QStringList{"CheckPasswordForm", "OptionForm"}));
  }

  // Whatever is set through the change dialog is what the check dialog then accepts, before and
  // after a restart: a text that looks like a hash is a password like any other.
  void whatIsSetCanBeTyped_data() {
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("typed");
    QTest::addRow("hash marker") << "$argon2id$x"
                                 << "$argon2id$x";
    QTest::addRow("hash marker, blanks around") << " $argon2id$x\t"
                                                << "$argon2id$x  ";
    QTest::addRow("blanks around") << "\t pw 2 "
                                   << "pw 2";
  }
  void whatIsSetCanBeTyped() {
    QFETCH(QString, set);
    QFETCH(QString, typed);
    FHost = std::make_unique<TConsoleHost>();
    QCOMPARE(Names(DriveModals([] { ChangeAdminPassword(); }, {ChangeTo(set, set), PressOk()})),
             (QStringList{"ChangePasswordForm", "QMessageBox"}));
    QVERIFY(CheckWith(typed).first);
    QVERIFY(FHost->Ini().find("$argon2id$x") == std::string::npos);
    FHost->Reload();
    QVERIFY(SysOption->PasswordIsHashed());
    QVERIFY(CheckWith(typed).first);
    QVERIFY(!CheckWith("Secret1").first);
  }

  // The change writes the password's line and nothing else, into the file as it is on disk then:
  // a key edited while the program runs, comments and the rest stay byte for byte.
  void changeWritesOnlyThePasswordLine() {
    FHost = std::make_unique<TConsoleHost>();
    const std::string head = "; by hand\r\n[SysOption]\r\nDoorlockPortNo=0\r\nPolicePortNo=7100\r\nPassword=";
    const std::string tail =
        "\r\nPassword=dup\r\nno equals sign\r\n[DoorlockOption]\r\nPortName=" + FHost->Sim.devicePath() +
        "\r\nAgentNum=258\r\n# \xE4\xB8\xAD UTF-8\r\n; the end";
    velmor_test::WriteFile(FHost->IniPath(), head + "Secret1" + tail);
    QCOMPARE(DriveModals([] { ChangeAdminPassword(); }, {ChangeTo("Neu1", "Neu1"), PressOk()}).size(), std::size_t(2));
    QVERIFY(SysOption->PasswordIsHashed());
    QCOMPARE(FHost->Ini(), head + SysOption->StoredPassword() + tail);
  }

  void emptyPasswordIsAccepted() {
    FHost = std::make_unique<TConsoleHost>();
    QCOMPARE(DriveModals([] { ChangeAdminPassword(); }, {ChangeTo(" ", ""), PressOk()}).size(), std::size_t(2));
    QVERIFY(CheckWith("").first);
    QVERIFY(!CheckWith("Secret1").first);
  }

  // The file cannot be written: the error box names it, no success box, the dialog stays open;
  // the new password holds for the rest of the run.
  void changeThatCannotBeSaved() {
    FHost = std::make_unique<TConsoleHost>();
    const std::string before = FHost->Ini();
    SysOption->FileName = FHost->Dir.File("gone/Option.ini");
    const auto seen = DriveModals([] { ChangeAdminPassword(); }, {ChangeTo("Neu1", "Neu1"), PressOk(), CancelDialog()});
    QCOMPARE(Names(seen), (QStringList{"ChangePasswordForm", "QMessageBox", "ChangePasswordForm"}));
    QCOMPARE(seen[1].Icon, QMessageBox::Critical);
    QCOMPARE(seen[1].Text, Utf8("Unable to write to " + FHost->Dir.File("gone/Option.ini")));
    QCOMPARE(FHost->Ini(), before);
    QVERIFY(SysOption->CheckPassword("Neu1"));
  }
};

GUI_TEST(TPasswordTest);
#include "PasswordTest.moc"
