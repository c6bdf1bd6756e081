// The demonstration window and its three buttons.
#include "Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "CardNumber.h"
#include "CodePage.h"
#include "ConvertError.h"
#include "Numbers.h"
#include "Scanf.h"
#include "TamsitConsts.h"

namespace {

const char* const kCaption = "Q518卡操作演示程序";
// Title of the box in which the application shows an exception.
const char* const kApplicationTitle = "Tamsit";

// Refuses what a box holds, in AText with its %1 (and %2) filled in at one go, so that a box's
// own text is never taken for a place holder: shown before anything goes to the encoder.
[[noreturn]] void Refuse(const char* AText, const QString& A1) {
  throw EConvertError(QString::fromUtf8(AText).arg(A1).toStdString());
}
[[noreturn]] void Refuse(const char* AText, const QString& A1, const QString& A2) {
  throw EConvertError(QString::fromUtf8(AText).arg(A1, A2).toStdString());
}

// The whole decimal number in AEdit, blanks around it allowed (the white space QString::trimmed
// removes); ABox names the box when its text is no number.
std::int64_t ReadNumber(const QLineEdit* AEdit, const char* ABox) {
  const QString box = QString::fromUtf8(ABox);
  const QString text = AEdit->text().trimmed();
  if (text.isEmpty()) Refuse(TamsitConsts::NumberMissing, box);
  const std::optional<std::int64_t> value = ReadDecimalInt64(text.toStdString());
  if (!value) Refuse(TamsitConsts::NotANumber, box, AEdit->text());
  return *value;
}

// The card record holds unsigned fields of 16 or 32 bits. A number beyond its field is refused
// rather than cut down to its low bits: cut down, it could make a valid card for another lock
// or another day and report success.
template <typename TField>
TField FitField(std::int64_t AValue, const char* ABox) {
  constexpr std::int64_t top = std::numeric_limits<TField>::max();
  if (AValue < 0 || AValue > top) {
    const QString text =
        QString::fromUtf8(TamsitConsts::NumberOutOfRange).arg(QString::fromUtf8(ABox)).arg(AValue).arg(0).arg(top);
    throw EConvertError(text.toStdString());
  }
  return static_cast<TField>(AValue);
}

template <typename TField>
TField ReadField(const QLineEdit* AEdit, const char* ABox) {
  return FitField<TField>(ReadNumber(AEdit, ABox), ABox);
}

// The card keeps a lock number as a lock code times 1048576 (bits 20-31 of lockNo, the low
// twenty bits zero). Anything else is refused here, in words that say so, rather than by the
// library's read-back check after the port is opened.
std::uint32_t ReadLockNumber(const QLineEdit* AEdit) {
  constexpr std::int64_t lockCodeUnit = std::int64_t{1} << 20;
  constexpr std::int64_t lockCodeTop = 4095;
  const std::int64_t value = ReadNumber(AEdit, TamsitConsts::LockNumberBox);
  if (value < 0 || value > lockCodeTop * lockCodeUnit || value % lockCodeUnit != 0)
    Refuse(TamsitConsts::NotALockNumber, QString::number(value));
  return static_cast<std::uint32_t>(value);
}

// The override cursor for the time a library call blocks the window.
class TWaitCursor {
public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

QLabel* MakeLabel(QWidget* AParent, const char* AName, const char* AText, int ALeft, int ATop) {
  auto* label = new QLabel(QString::fromUtf8(AText), AParent);
  label->setObjectName(AName);
  label->move(ALeft, ATop);
  label->adjustSize();
  return label;
}

// Puts a label on the middle line of its edit: the toolkit's font is taller than the label's
// nominal height, so a label at its nominal top would sit low.
void CentreOn(QLabel* ALabel, const QWidget* AEdit) {
  ALabel->move(ALabel->x(), AEdit->y() + (AEdit->height() - ALabel->height()) / 2);
}

QLineEdit* MakeEdit(QWidget* AParent, const char* AName, const char* AText, int ALeft, int ATop, int AWidth) {
  auto* edit = new QLineEdit(QString::fromUtf8(AText), AParent);
  edit->setObjectName(AName);
  edit->setGeometry(ALeft, ATop, AWidth, 21);
  return edit;
}

QPushButton* MakeButton(QWidget* AParent, const char* AName, const char* AText, int ALeft, int ATop) {
  auto* button = new QPushButton(QString::fromUtf8(AText), AParent);
  button->setObjectName(AName);
  button->setGeometry(ALeft, ATop, 75, 25);
  button->setAutoDefault(false);
  return button;
}

QCheckBox* MakeCheckBox(QWidget* AParent, const char* AName, const char* AText, int ALeft, int ATop) {
  auto* box = new QCheckBox(QString::fromUtf8(AText), AParent);
  box->setObjectName(AName);
  box->setGeometry(ALeft, ATop, 97, 17);
  return box;
}

QGroupBox* MakeGroupBox(QWidget* AParent, const char* AName, const char* AText, int ALeft, int ATop, int AWidth,
                        int AHeight) {
  auto* box = new QGroupBox(QString::fromUtf8(AText), AParent);
  box->setObjectName(AName);
  box->setGeometry(ALeft, ATop, AWidth, AHeight);
  return box;
}

}  // namespace

TForm1::TForm1(QWidget* AParent) : QWidget(AParent) {
  setObjectName("Form1");
  setWindowTitle(QString::fromUtf8(kCaption));

  // Controls are made in the window's tab order.
  Label1 = MakeLabel(this, "Label1", "串口名：", 24, 28);
  Edit1 = MakeEdit(this, "Edit1", "COM1", 132, 24, 121);
  Button1 = MakeButton(this, "Button1", "读卡", 32, 64);
  Button2 = MakeButton(this, "Button2", "制宾客卡", 120, 64);
  Button3 = MakeButton(this, "Button3", "清除卡内容", 216, 64);

  GroupBox1 = MakeGroupBox(this, "GroupBox1", "读卡数据", 24, 144, 329, 177);
  Label2 = MakeLabel(GroupBox1, "Label2", "门锁编号：", 40, 48);
  Edit2 = MakeEdit(GroupBox1, "Edit2", "0", 128, 40, 145);
  Edit2->setReadOnly(true);
  Label3 = MakeLabel(GroupBox1, "Label3", "作业流水号：", 16, 80);
  Edit3 = MakeEdit(GroupBox1, "Edit3", "", 128, 80, 145);
  Edit3->setReadOnly(true);
  CheckBox1 = MakeCheckBox(GroupBox1, "CheckBox1", "是否空卡", 128, 120);
  CheckBox1->setEnabled(false);

  GroupBox2 = MakeGroupBox(this, "GroupBox2", "写卡数据", 376, 8, 345, 313);
  Label4 = MakeLabel(GroupBox2, "Label4", "门锁编号：", 72, 52);
  Edit5 = MakeEdit(GroupBox2, "Edit5", "0", 152, 52, 153);
  Label5 = MakeLabel(GroupBox2, "Label5", "起始时间：", 72, 87);
  Edit4 = MakeEdit(GroupBox2, "Edit4", "2010/8/26 15", 152, 85, 153);
  Label7 = MakeLabel(GroupBox2, "Label7", "一小时内序号：", 40, 122);
  Edit6 = MakeEdit(GroupBox2, "Edit6", "1", 152, 119, 153);
  Label6 = MakeLabel(GroupBox2, "Label6", "时间单位：", 72, 157);
  Edit7 = MakeEdit(GroupBox2, "Edit7", "2", 152, 152, 153);
  Label9 = MakeLabel(GroupBox2, "Label9", "时间长度：", 72, 192);
  Edit8 = MakeEdit(GroupBox2, "Edit8", "1", 152, 186, 153);
  Label8 = MakeLabel(GroupBox2, "Label8", "代理商识别号：", 35, 220);
  Edit9 = MakeEdit(GroupBox2, "Edit9", "0", 152, 220, 153);
  CheckBox2 = MakeCheckBox(GroupBox2, "CheckBox2", "是否挂失", 152, 256);
  CheckBox2->setChecked(true);

  const std::pair<QLabel*, QLineEdit*> rows[] = {{Label1, Edit1}, {Label2, Edit2}, {Label3, Edit3},
                                                 {Label4, Edit5}, {Label5, Edit4}, {Label7, Edit6},
                                                 {Label6, Edit7}, {Label9, Edit8}, {Label8, Edit9}};
  for (const auto& [label, edit] : rows) CentreOn(label, edit);

  // The window's outer size is 745 x 367 with a frame of the usual thickness.
  setFixedSize(737, 333);

  QWidget* const order[] = {Edit1, Button1, Button2, Button3, Edit2, Edit3, CheckBox1,
                            Edit5, Edit4,   Edit6,   Edit7,   Edit8, Edit9, CheckBox2};
  for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
}

std::string TForm1::PortName() const { return QFile::encodeName(Edit1->text()).toStdString(); }

// The agent number's low 32 bits, least significant byte first.
void TForm1::AgentNum(std::uint8_t (&AAgent)[4]) const {
  const auto bits = static_cast<std::uint64_t>(ReadNumber(Edit9, TamsitConsts::AgentNumBox));
  for (int k = 0; k < 4; ++k) AAgent[k] = static_cast<std::uint8_t>(bits >> (8 * k));
}

GuestCardInfo TForm1::CardToWrite() const {
  GuestCardInfo card{};
  card.lockNo = ReadLockNumber(Edit5);

  // Fields the start time does not supply stay 0 (no hour: hour 0).
  std::int32_t year = 0, month = 0, day = 0, hour = 0;
  try {
    Scanf(Edit4->text().toStdString(), "%d/%d/%d %d", {&year, &month, &day, &hour});
  } catch (const EConvertError&) {
    Refuse(TamsitConsts::StartTimeUnread, QString::fromUtf8(TamsitConsts::StartTimeBox), Edit4->text());
  }
  card.year = FitField<std::uint16_t>(year, TamsitConsts::StartTimeBox);
  card.month = FitField<std::uint16_t>(month, TamsitConsts::StartTimeBox);
  card.day = FitField<std::uint16_t>(day, TamsitConsts::StartTimeBox);
  card.hour = FitField<std::uint16_t>(hour, TamsitConsts::StartTimeBox);

  card.seqInHour = ReadField<std::uint16_t>(Edit6, TamsitConsts::SeqInHourBox);
  card.timeUnit = ReadField<std::uint16_t>(Edit7, TamsitConsts::TimeUnitBox);
  card.timeLength = ReadField<std::uint16_t>(Edit8, TamsitConsts::TimeLengthBox);
  card.isLost = CheckBox2->isChecked() ? 1 : 0;
  card.isBlank = 0;
  return card;
}

void TForm1::ShowCard(const GuestCardInfo& ACard) {
  CheckBox1->setChecked(ACard.isBlank != 0);
  Edit2->setText(QString::number(ACard.lockNo));
  Edit3->setText(
      QString::fromStdString(CardSerialDigits(ACard.year, ACard.month, ACard.day, ACard.hour, ACard.seqInHour)));
}

void TForm1::ClearCard() {
  CheckBox1->setChecked(false);
  Edit2->clear();
  Edit3->clear();
}

void TForm1::ReportFailure() {
  // Whatever the window showed came from an earlier card: after a failed call it could be taken
  // for the card now on the reader.
  ClearCard();
  char text[127] = {};
  StrErrno(GetLastErrno(), text, sizeof text);
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8("错误"), QString::fromStdString(GbkToUtf8(text)),
                  QMessageBox::Ok, this);
  box.exec();
}

void TForm1::ShowInfo(const QString& AText) {
  QMessageBox box(QMessageBox::Information, QString::fromUtf8("信息"), AText, QMessageBox::Ok, this);
  box.exec();
}

void TForm1::ShowConvertError(const char* AMessage) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), QString::fromUtf8(AMessage),
                  QMessageBox::Ok, this);
  box.exec();
}

void TForm1::Button1Click() {
  GuestCardInfo card{};
  const std::string port = PortName();
  int result;
  {
    TWaitCursor wait;
    result = ReadGuestCardInfo(port.c_str(), &card);
  }
  if (result < 0) return ReportFailure();
  ShowCard(card);
  ShowInfo(QString::fromUtf8("读卡成功"));
}

void TForm1::Button2Click() {
  std::uint8_t agent[4];
  GuestCardInfo card;
  try {
    AgentNum(agent);
    card = CardToWrite();
  } catch (const std::exception& e) {
    return ShowConvertError(e.what());
  }
  const std::string port = PortName();
  bool done;
  {
    TWaitCursor wait;
    // What is shown afterwards comes from the card itself, read back into the same record.
    done = CreateGuestCard(port.c_str(), agent, &card) >= 0 && ReadGuestCardInfo(port.c_str(), &card) >= 0;
  }
  if (!done) return ReportFailure();
  ShowCard(card);
  ShowInfo(QString::fromUtf8("制宾客卡成功"));
}

void TForm1::Button3Click() {
  std::uint8_t agent[4];
  try {
    AgentNum(agent);
  } catch (const std::exception& e) {
    return ShowConvertError(e.what());
  }
  const std::string port = PortName();
  GuestCardInfo card{};
  bool done;
  {
    TWaitCursor wait;
    done = DestroyGuestCard(port.c_str(), agent) >= 0 && ReadGuestCardInfo(port.c_str(), &card) >= 0;
  }
  if (!done) return ReportFailure();
  ShowCard(card);
  ShowInfo(QString::fromUtf8("清除卡内容成功"));
}
