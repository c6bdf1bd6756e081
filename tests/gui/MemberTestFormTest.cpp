// The member-card test dialog driving a member-card unit: the channel from the combo box, a read
// filling the two edits, a write passing the typed (even empty) card number.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "BaseMember.h"
#include "ConsoleSupport.h"
#include "GuiSupport.h"
#include "MemberTestForm.h"
#include "MemberUnit.h"

using namespace gui_test;

namespace {

// A unit that records every call and reads back what the test sets.
class TRecordingMember final : public TBaseMember {
public:
  void ShowOptions() override { Calls.push_back("ShowOptions"); }
  bool OpenPort() override { return Record("OpenPort"); }
  bool ClosePort() override { return Record("ClosePort"); }
  bool Beep() override { return Record("Beep"); }
  bool WriteCard(const std::string& ACardNo, const std::string& AText2, const std::string& AText3,
                 const std::string& AText4, std::int32_t AChannel) override {
    // Arguments are joined with '|' and the channel comes last, so a write of an empty card number
    // on channel -1 records "WriteCard(||||-1)".
    return Record("WriteCard(" + ACardNo + "|" + AText2 + "|" + AText3 + "|" + AText4 + "|" + std::to_string(AChannel) +
                  ")");
  }
  bool ReadCard(bool ASwitch, std::string& ACardNo, std::string& APassword, std::string& AExpireDate,
                std::string& AGuestName, std::string& AScore, std::int32_t AChannel) override {
    // The incoming values of all five out-parameters are appended without separators, so a form
    // that passes empty strings records "ReadCard(off|11|)" on channel 11.
    Record("ReadCard(" + std::string(ASwitch ? "on" : "off") + "|" + std::to_string(AChannel) + "|" + ACardNo +
           APassword + AExpireDate + AGuestName + AScore + ")");
    // A failed read leaves the out-parameters untouched, so any clearing of the edits seen
    // afterwards is done by the form itself.
    if (!HasCard) return false;
    ACardNo = CardNo;
    APassword = Password;
    AExpireDate = "2030-01-01";
    AGuestName = "王五";
    AScore = "10";
    return true;
  }
  // Every recorded call reports success, so no test here reaches a failure path of the form.
  bool Record(const std::string& ACall) {
    Calls.push_back(ACall);
    return true;
  }
  bool HasCard = true;
  // The dash and the blank show whether the form alters what the unit returns.
  std::string CardNo = "12-34 ab";
  std::string Password = "pw 1";
  std::vector<std::string> Calls;
};

}  // namespace

class TMemberTestFormTest : public QObject {
  Q_OBJECT

  TRecordingMember FUnit;
  std::unique_ptr<TMemberTestForm> FForm;

private slots:
  // Runs before each test: assigning a fresh recorder empties Calls and restores HasCard, CardNo
  // and Password, and MemberUnit is pointed at it before the form is built, so each form talks to
  // this test's recorder.
  void init() {
    FUnit = TRecordingMember();
    MemberUnit = &FUnit;
    FForm = std::make_unique<TMemberTestForm>();
    FForm->show();
  }
  void cleanup() {
    // The form is destroyed while MemberUnit still points at FUnit; the global is cleared only
    // afterwards.
    FForm.reset();
    MemberUnit = nullptr;
  }

  void dialogAsItOpens() {
    TMemberTestForm& form = *FForm;
    QCOMPARE(form.windowTitle(), Utf8("测试"));
    QCOMPARE(form.size(), QSize(441, 311));
    QCOMPARE(form.ChannelCmb->currentText(), Utf8("酒店会员卡"));
    QCOMPARE(form.ChannelCmb->count(), 2);
    QCOMPARE(form.ChannelCmb->itemText(1), Utf8("Quorvel联盟卡"));
    QVERIFY(form.ChannelCmb->isEditable());
    QVERIFY(form.CardNoEdit->text().isEmpty());
    QVERIFY(form.PasswordEdit->text().isEmpty());
    QCOMPARE(form.PasswordEdit->echoMode(), QLineEdit::Normal);
    const struct {
      QAbstractButton* button;
      const char* text;
    } buttons[] = {{form.OpenPortBtn, "打开串口"},
                   {form.ClosePortBtn, "关闭串口"},
                   {form.beepBtn, "Beep"},
                   {form.ReadCardBtn, "读卡"},
                   {form.WriteCardBtn, "写卡"}};
    for (const auto& b : buttons) QCOMPARE(b.button->text(), Utf8(b.text));
    for (const auto& [label, text] : {std::pair{form.Label3, "类型"}, {form.Label1, "卡号"}, {form.Label2, "密码:"}})
      QCOMPARE(label->text(), Utf8(text));
    // Tab order as designed.
    QWidget* order[] = {form.OpenPortBtn, form.ClosePortBtn, form.CardNoEdit, form.PasswordEdit,
                        form.ReadCardBtn, form.WriteCardBtn, form.beepBtn,    form.ChannelCmb};
    // For each neighbouring pair, walk the focus chain from the earlier widget, skipping widgets
    // without TabFocus such as the labels, and expect the first tab stop to be the later one; e.g.
    // from OpenPortBtn the first tab stop must be ClosePortBtn.
    for (std::size_t i = 1; i < std::size(order); ++i) {
      QWidget* at = order[i - 1]->nextInFocusChain();
      while (!(at->focusPolicy() & Qt::TabFocus)) at = at->nextInFocusChain();
      QCOMPARE(at->objectName(), order[i]->objectName());
    }
    // Every control lies inside the dialog, each label left of its box.
    for (QWidget* child : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      QVERIFY2(form.rect().contains(child->geometry()), qPrintable(child->objectName()));
    // Only the type label is checked for its position against its box.
    QVERIFY(form.Label3->geometry().right() < form.ChannelCmb->x());
    GrabWidget(&form, "member-test");
  }

  void channelFollowsTheComboText_data() {
    QTest::addColumn<int>("index");  // -1: type the text
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("channel");
    // Only index 0 with its exact text yields -1. Index 1, any other typed text, and even the
    // hotel text with one trailing blank all yield 11, so the channel depends on exact text
    // equality.
    QTest::newRow("hotel member card") << 0 << "" << -1;
    QTest::newRow("alliance card") << 1 << "" << 11;
    QTest::newRow("typed text") << -1 << "其他卡" << 11;
    QTest::newRow("typed hotel text with a blank") << -1 << Utf8("酒店会员卡 ") << 11;
  }
  void channelFollowsTheComboText() {
    QFETCH(int, index);
    QFETCH(QString, typed);
    QFETCH(int, channel);
    if (index >= 0)
      FForm->ChannelCmb->setCurrentIndex(index);
    else
      FForm->ChannelCmb->setEditText(typed);
    // The edit is set before the read because the read's recorded arguments must show that the
    // form passes empty strings rather than the edit text.
    FForm->CardNoEdit->setText("777");
    QTest::mouseClick(FForm->ReadCardBtn, Qt::LeftButton);
    // The read has just replaced the edit with the recorder's "12-34 ab", so "777" is set again
    // for the write.
    FForm->CardNoEdit->setText("777");
    QTest::mouseClick(FForm->WriteCardBtn, Qt::LeftButton);
    const std::string c = std::to_string(channel);
    QCOMPARE(FUnit.Calls, (std::vector<std::string>{"ReadCard(off|" + c + "|)", "WriteCard(777||||" + c + ")"}));
  }

  // What the unit returns is shown as it is (no cleaning); a read with nothing empties both edits.
  void readFillsTheTwoEdits() {
    QTest::mouseClick(FForm->ReadCardBtn, Qt::LeftButton);
    QCOMPARE(FForm->CardNoEdit->text(), QString("12-34 ab"));
    QCOMPARE(FForm->PasswordEdit->text(), QString("pw 1"));
    GrabWidget(FForm.get(), "member-test-read");
    // With no card, a second read must empty both edits even though they hold the first read's
    // values.
    FUnit.HasCard = false;
    QTest::mouseClick(FForm->ReadCardBtn, Qt::LeftButton);
    QVERIFY(FForm->CardNoEdit->text().isEmpty());
    QVERIFY(FForm->PasswordEdit->text().isEmpty());
  }

  void writePassesTheCardNumberOnly() {
    // The password edit is ignored: AText2 to AText4 stay empty in both recorded writes.
    FForm->PasswordEdit->setText("not used");
    QTest::mouseClick(FForm->WriteCardBtn, Qt::LeftButton);
    // The blanks around " 88 " reach the unit unchanged.
    FForm->CardNoEdit->setText(" 88 ");
    QTest::mouseClick(FForm->WriteCardBtn, Qt::LeftButton);
    QCOMPARE(FUnit.Calls, (std::vector<std::string>{"WriteCard(||||-1)", "WriteCard( 88 ||||-1)"}));
  }

  void portButtonsCallTheUnit() {
    // The casts give the braced list a single element type, so the three buttons are clicked in
    // this order.
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(FForm->OpenPortBtn), static_cast<QAbstractButton*>(FForm->beepBtn),
          static_cast<QAbstractButton*>(FForm->ClosePortBtn)})
      QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(FUnit.Calls, (std::vector<std::string>{"OpenPort", "Beep", "ClosePort"}));
  }
};

GUI_TEST(TMemberTestFormTest);
#include "MemberTestFormTest.moc"
