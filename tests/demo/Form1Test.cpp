// The demonstration window driven by clicks, through the real library, against the encoder
// simulator on a pseudo-terminal. Every message box the window opens is closed by the test.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

#include "Form1.h"
#include "Q518Simulator.h"
#include "QtTranslations.h"
#include "TestSupport.h"

namespace {

// What one message box said.
struct TBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString okText;
};

// Runs AAction and closes every modal box it opens with its OK button, recording what each said.
// A poll finds the box once its exec() runs; if none can be closed that way, a deadline closes
// whatever dialog is open so that the test can never hang in exec().
std::vector<TBox> CloseBoxesOf(const std::function<void()>& AAction, const QString& AGrabFile = {}) {
  std::vector<TBox> boxes;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
      modal->close();
      return;
    }
    TBox seen{box->windowTitle(), box->text(), box->icon(), {}};
    if (!AGrabFile.isEmpty()) box->grab().save(AGrabFile);
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    if (ok) {
      seen.okText = ok->text();
      ok->click();
    } else {
      box->reject();
    }
    boxes.push_back(seen);
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) dialog->reject();
    boxes.push_back({"(deadline)", "a modal box stayed open", QMessageBox::NoIcon, {}});
  });
  poll.start();
  deadline.start(30000);
  AAction();
  return boxes;
}

QString Utf8(const char* AText) { return QString::fromUtf8(AText); }

// Clicks a button of the window and expects exactly one box.
TBox ClickForOneBox(QPushButton* AButton, const QString& AGrabFile = {}) {
  const std::vector<TBox> boxes = CloseBoxesOf([&] { QTest::mouseClick(AButton, Qt::LeftButton); }, AGrabFile);
  if (boxes.size() != 1) {
    qWarning("expected one message box, got %d", static_cast<int>(boxes.size()));
    for (const TBox& b : boxes) qWarning("  %s: %s", qPrintable(b.title), qPrintable(b.text));
    return {"(wrong number of boxes)", {}, QMessageBox::NoIcon, {}};
  }
  return boxes.front();
}

// Where a grab of the window goes when asked for: $VELMOR_SCREENSHOT_DIR/<name>.png, as for the
// console's tests.
QString ScreenshotFile(const char* AName) {
  const QString dir = qEnvironmentVariable("VELMOR_SCREENSHOT_DIR");
  return dir.isEmpty() ? QString() : dir + "/" + AName + ".png";
}

}  // namespace

class TForm1Test : public QObject {
  Q_OBJECT

private:
  velmor_test::TTempDir FTemp;
  std::unique_ptr<q518sim::Simulator> FSim;
  std::unique_ptr<TForm1> FForm;

  void ExpectInfo(const TBox& ABox, const char* AText) {
    QCOMPARE(ABox.title, QString::fromUtf8("信息"));
    QCOMPARE(ABox.text, QString::fromUtf8(AText));
    QCOMPARE(ABox.icon, QMessageBox::Information);
  }
  void ExpectLibraryError(const TBox& ABox, const char* AText) {
    QCOMPARE(ABox.title, QString::fromUtf8("错误"));
    QCOMPARE(ABox.text, QString::fromUtf8(AText));
    QCOMPARE(ABox.icon, QMessageBox::Critical);
  }
  void ExpectShown(const char* ALockNo, const char* ASerial, bool ABlank) {
    QCOMPARE(FForm->Edit2->text(), QString(ALockNo));
    QCOMPARE(FForm->Edit3->text(), QString(ASerial));
    QCOMPARE(FForm->CheckBox1->isChecked(), ABlank);
  }
  // A fresh simulator (optionally with its own options) and the window pointed at it.
  void Restart(q518sim::Options AOptions = {}) {
    FForm.reset();
    FSim.reset();
    FSim = std::make_unique<q518sim::Simulator>(std::move(AOptions));
    FForm = std::make_unique<TForm1>();
    FForm->Edit1->setText(QString::fromStdString(FSim->devicePath()));
    FForm->show();
  }

private slots:
  void initTestCase() { InstallQtTranslations(*qobject_cast<QApplication*>(QCoreApplication::instance())); }
  void init() { Restart(); }
  void cleanup() {
    FForm.reset();
    FSim.reset();
  }

  void windowAsItOpens() {
    TForm1 form;
    QCOMPARE(form.objectName(), QString("Form1"));
    QCOMPARE(form.windowTitle(), QString::fromUtf8("Q518卡操作演示程序"));
    QCOMPARE(form.Edit1->text(), QString("COM1"));
    QCOMPARE(form.Button1->text(), QString::fromUtf8("读卡"));
    QCOMPARE(form.Button2->text(), QString::fromUtf8("制宾客卡"));
    QCOMPARE(form.Button3->text(), QString::fromUtf8("清除卡内容"));
    QCOMPARE(form.GroupBox1->title(), QString::fromUtf8("读卡数据"));
    QCOMPARE(form.GroupBox2->title(), QString::fromUtf8("写卡数据"));

    // Read-back area: read-only, the check box only shows.
    QCOMPARE(form.Edit2->text(), QString("0"));
    QVERIFY(form.Edit2->isReadOnly());
    QCOMPARE(form.Edit3->text(), QString());
    QVERIFY(form.Edit3->isReadOnly());
    QCOMPARE(form.CheckBox1->text(), QString::fromUtf8("是否空卡"));
    QVERIFY(!form.CheckBox1->isEnabled());
    QVERIFY(!form.CheckBox1->isChecked());

    // Values to write, each with its label.
    const struct {
      QLabel* label;
      const char* caption;
      QLineEdit* edit;
      const char* text;
    } rows[] = {
        {form.Label1, "串口名：", form.Edit1, "COM1"},
        {form.Label2, "门锁编号：", form.Edit2, "0"},
        {form.Label3, "作业流水号：", form.Edit3, ""},
        {form.Label4, "门锁编号：", form.Edit5, "0"},
        {form.Label5, "起始时间：", form.Edit4, "2010/8/26 15"},
        {form.Label7, "一小时内序号：", form.Edit6, "1"},
        {form.Label6, "时间单位：", form.Edit7, "2"},
        {form.Label9, "时间长度：", form.Edit8, "1"},
        {form.Label8, "代理商识别号：", form.Edit9, "0"},
    };
    for (const auto& row : rows) {
      QCOMPARE(row.label->text(), QString::fromUtf8(row.caption));
      QCOMPARE(row.edit->text(), QString::fromUtf8(row.text));
      QCOMPARE(row.label->parentWidget(), row.edit->parentWidget());
      // The whole caption shows, beside its edit and not under it.
      QVERIFY2(row.label->geometry().right() < row.edit->geometry().left(), qPrintable(row.label->objectName()));
      QVERIFY(row.label->width() >= row.label->sizeHint().width());
    }
    QCOMPARE(form.CheckBox2->text(), QString::fromUtf8("是否挂失"));
    QVERIFY(form.CheckBox2->isChecked());
    QVERIFY(form.CheckBox2->isEnabled());

    // The read-back controls sit in the first box, the values to write in the second.
    for (QWidget* w :
         {static_cast<QWidget*>(form.Edit2), static_cast<QWidget*>(form.Edit3), static_cast<QWidget*>(form.CheckBox1)})
      QCOMPARE(w->parentWidget(), static_cast<QWidget*>(form.GroupBox1));
    for (QWidget* w :
         {static_cast<QWidget*>(form.Edit5), static_cast<QWidget*>(form.Edit9), static_cast<QWidget*>(form.CheckBox2)})
      QCOMPARE(w->parentWidget(), static_cast<QWidget*>(form.GroupBox2));
    // Every control lies wholly inside its parent.
    for (QWidget* child : form.findChildren<QWidget*>())
      if (child->parentWidget() == &form || qobject_cast<QGroupBox*>(child->parentWidget()))
        QVERIFY2(child->parentWidget()->rect().contains(child->geometry()), qPrintable(child->objectName()));

    // Control order: the tab key walks the controls as the window lists them.
    const QWidget* expected[] = {form.Edit1, form.Button1,   form.Button2, form.Button3,  form.Edit2,
                                 form.Edit3, form.CheckBox1, form.Edit5,   form.Edit4,    form.Edit6,
                                 form.Edit7, form.Edit8,     form.Edit9,   form.CheckBox2};
    const QWidget* at = form.Edit1;
    for (std::size_t i = 1; i < std::size(expected); ++i) {
      do at = at->nextInFocusChain();
      while (qobject_cast<const QLabel*>(at) || qobject_cast<const QGroupBox*>(at));
      QCOMPARE(at->objectName(), expected[i]->objectName());
    }
  }

  // The standard buttons speak Chinese, and the library's GBK texts arrive as readable text.
  void defaultValuesWriteACardAndReadItBack() {
    const TBox written = ClickForOneBox(FForm->Button2);
    ExpectInfo(written, "制宾客卡成功");
    QCOMPARE(written.okText, QString::fromUtf8("确定"));
    ExpectShown("0", "201008261501", false);
    QVERIFY(!FSim->card().blank());
    if (const QString file = ScreenshotFile("tamsit-written"); !file.isEmpty()) QVERIFY(FForm->grab().save(file));

    // A fresh window reads the same card from the encoder.
    FForm = std::make_unique<TForm1>();
    FForm->Edit1->setText(QString::fromStdString(FSim->devicePath()));
    ExpectInfo(ClickForOneBox(FForm->Button1), "读卡成功");
    ExpectShown("0", "201008261501", false);
  }

  void lockCodeIsWrittenAndShownUnsigned() {
    // Lock code 4095 fills the top twelve bits: shown as an unsigned number.
    FForm->Edit5->setText("4293918720");
    FForm->Edit4->setText("2015/12/31 23");
    FForm->Edit6->setText("63");
    ExpectInfo(ClickForOneBox(FForm->Button2), "制宾客卡成功");
    ExpectShown("4293918720", "201512312363", false);
  }

  // The card keeps only a lock code times 1048576: anything else is refused in words that say
  // so, before the port is opened, and the card is as it was.
  void lockNumberTheCardCannotHoldIsRefusedUnwritten() {
    FForm->Edit5->setText("1234");
    const TBox box = ClickForOneBox(FForm->Button2, ScreenshotFile("tamsit-lock-refused-box"));
    QCOMPARE(box.title, QString("Tamsit"));
    QCOMPARE(box.text, Utf8("锁号 1234 不是门锁编号：\n门锁编号须为 1048576 的 0 到 4095 倍"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(FSim->requests().empty());
    QCOMPARE(FSim->stats().requestBytes, std::size_t(0));
    QVERIFY(FSim->card() == q518sim::Card::Blank(0x5A3C));
    ExpectShown("0", "", false);
    if (const QString file = ScreenshotFile("tamsit-lock-refused"); !file.isEmpty()) QVERIFY(FForm->grab().save(file));

    // The top lock code is a lock number all the same.
    FForm->Edit5->setText(QString::number(4095 * 1048576u));
    ExpectInfo(ClickForOneBox(FForm->Button2), "制宾客卡成功");
  }

  void startTimeWithoutHourWritesHourZero() {
    FForm->Edit4->setText("2010/8/26");
    ExpectInfo(ClickForOneBox(FForm->Button2), "制宾客卡成功");
    ExpectShown("0", "201008260001", false);
  }

  void eraseThenReadShowsABlankCard() {
    ExpectInfo(ClickForOneBox(FForm->Button2), "制宾客卡成功");
    QVERIFY(!FSim->card().blank());
    ExpectInfo(ClickForOneBox(FForm->Button3), "清除卡内容成功");
    ExpectShown("0", "0000000000", true);
    QVERIFY(FSim->card().blank());
    ExpectInfo(ClickForOneBox(FForm->Button1), "读卡成功");
    ExpectShown("0", "0000000000", true);
  }

  void portThatDoesNotExist_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("read") << "Button1";
    QTest::newRow("write") << "Button2";
    QTest::newRow("erase") << "Button3";
  }
  void portThatDoesNotExist() {
    QFETCH(QString, button);
    FForm->Edit1->setText(QString::fromStdString(FTemp.File("no-such-port")));
    ExpectLibraryError(ClickForOneBox(FForm->findChild<QPushButton*>(button)), "打开串口错误");
    QVERIFY(FSim->requests().empty());
  }

  // A card call that fails leaves no trace of the card shown before: the lock number, the serial
  // and the blank mark all go, whichever button failed and however.
  void failedCallClearsTheCardShown_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("message");
    QTest::newRow("read, no card") << "Button1" << false << Utf8("无卡");
    QTest::newRow("write, no card") << "Button2" << false << Utf8("无卡");
    QTest::newRow("erase, no card") << "Button3" << false << Utf8("无卡");
    QTest::newRow("read, silent encoder") << "Button1" << true << Utf8("无卡或者非本系统读卡器");
  }
  void failedCallClearsTheCardShown() {
    QFETCH(QString, button);
    QFETCH(bool, silent);
    QFETCH(QString, message);
    FForm->Edit5->setText("4293918720");
    ExpectInfo(ClickForOneBox(FForm->Button2), "制宾客卡成功");
    ExpectShown("4293918720", "201008261501", false);

    q518sim::Faults faults;
    faults.noCard = !silent;
    faults.silent = silent;
    FSim->setFaults(faults);
    const TBox box = ClickForOneBox(FForm->findChild<QPushButton*>(button));
    QCOMPARE(box.title, Utf8("错误"));
    QCOMPARE(box.text, message);
    ExpectShown("", "", false);
  }

  // The agent number reaches the encoder least significant byte first: an encoder that takes
  // writes only from agent 258 takes them from the window's 258 and from no other.
  void agentNumberGoesToTheEncoder() {
    q518sim::Options options;
    options.agentNum = 258;
    Restart(std::move(options));
    FForm->Edit9->setText("259");
    QCOMPARE(ClickForOneBox(FForm->Button2).title, QString::fromUtf8("错误"));
    QVERIFY(FSim->card().blank());
    FForm->Edit9->setText("258");
    ExpectInfo(ClickForOneBox(FForm->Button2), "制宾客卡成功");
    QVERIFY(!FSim->card().blank());
    ExpectInfo(ClickForOneBox(FForm->Button3), "清除卡内容成功");
    QVERIFY(FSim->card().blank());
  }

  // A number that cannot be written is refused in the application's error box before anything
  // goes to the encoder, and the window stays open as it was.
  void numberThatCannotBeWritten_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const auto row = [](const char* AName, const char* AButton, const char* AEdit, const char* AText,
                        const char* AMessage) {
      QTest::newRow(AName) << QString(AButton) << QString(AEdit) << Utf8(AText) << Utf8(AMessage);
    };
    row("lock number", "Button2", "Edit5", "abc", "门锁编号：“abc” 不是整数");
    // The box's text is shown as typed, never taken for a place holder of the message.
    row("lock number, place holder", "Button2", "Edit5", "%1%2", "门锁编号：“%1%2” 不是整数");
    row("start time", "Button2", "Edit4", "2010-8-26 15",
        "起始时间：“2010-8-26 15” 不是“年/月/日 时”，例如 2010/8/26 15");
    row("number within hour", "Button2", "Edit6", "1.5", "一小时内序号：“1.5” 不是整数");
    row("time unit, empty", "Button2", "Edit7", "", "时间单位 为空：请填写整数");
    row("time length, blanks only", "Button2", "Edit8", "  ", "时间长度 为空：请填写整数");
    row("time length", "Button2", "Edit8", "x", "时间长度：“x” 不是整数");
    row("agent number", "Button2", "Edit9", "12a", "代理商识别号：“12a” 不是整数");
    row("agent number, erase", "Button3", "Edit9", "abc", "代理商识别号：“abc” 不是整数");
    // Lock code 4096 and a negative one are no lock numbers either; cut to the record's 32 bits
    // they would write another lock's card.
    row("lock code 4096", "Button2", "Edit5", "4294967296",
        "锁号 4294967296 不是门锁编号：\n门锁编号须为 1048576 的 0 到 4095 倍");
    row("negative lock number", "Button2", "Edit5", "-1048576",
        "锁号 -1048576 不是门锁编号：\n门锁编号须为 1048576 的 0 到 4095 倍");
    // Cut to the record's 16 bits these would write another day's card.
    row("year over 16 bits", "Button2", "Edit4", "67546/8/26 15", "起始时间：67546 超出范围（0 到 65535）");
    row("number within hour over 16 bits", "Button2", "Edit6", "65537", "一小时内序号：65537 超出范围（0 到 65535）");
  }
  void numberThatCannotBeWritten() {
    QFETCH(QString, button);
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, message);
    const q518sim::Card before = FSim->card();
    FForm->findChild<QLineEdit*>(edit)->setText(text);
    const TBox box = ClickForOneBox(FForm->findChild<QPushButton*>(button));
    QCOMPARE(box.title, QString("Tamsit"));
    QCOMPARE(box.text, message);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(FSim->requests().empty());
    QVERIFY(FSim->card() == before);
    QVERIFY(FForm->isVisible());
    ExpectShown("0", "", false);
  }
};

QTEST_MAIN(TForm1Test)
#include "Form1Test.moc"
