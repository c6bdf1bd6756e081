#include "DoorlockTestForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <mutex>
#include <string>

#include "BaseDoorlock.h"
#include "ConsoleSupport.h"
#include "Consts.h"
#include "DateTime.h"
#include "DoorlockMessageHandler.h"
#include "RecordStore.h"
#include "SysOption.h"

namespace {

QLineEdit* Edit(QWidget* AParent, const char* AName, const QString& AText) {
  auto* edit = new QLineEdit(AText, AParent);
  edit->setObjectName(AName);
  return edit;
}

QLabel* Label(QWidget* AParent, const char* AName, const char* AText) {
  auto* label = new QLabel(Utf8(AText), AParent);
  label->setObjectName(AName);
  return label;
}

QPushButton* Button(QWidget* AParent, const char* AName, const char* AText) {
  auto* button = new QPushButton(Utf8(AText), AParent);
  button->setObjectName(AName);
  button->setAutoDefault(false);
  return button;
}

// A short edit for a code of a few digits.
QLineEdit* CodeEdit(QWidget* AParent, const char* AName, const char* AText) {
  QLineEdit* edit = Edit(AParent, AName, Utf8(AText));
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16);
  return edit;
}

// Drops the user's input while it is installed: clicks and keys given while a card call held the
// window do not run afterwards.
class TInputDiscarder final : public QObject {
public:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    switch (AEvent->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::ContextMenu:
        return true;
      case QEvent::Close:
        return AEvent->spontaneous();
      default:
        return QObject::eventFilter(AWatched, AEvent);
    }
  }
};

// While a button's call runs: the wait cursor, and the input that arrives meanwhile is thrown
// away when the call ends (the window cannot take it while the call holds the UI thread, and it
// would otherwise run once the call returns). Everything is restored on every way out.
class TBusy {
public:
  TBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusy() {
    // What the window system or anyone else queued during the call is delivered now, into the
    // filter.
    qApp->installEventFilter(&FDiscarder);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&FDiscarder);
    QApplication::restoreOverrideCursor();
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

private:
  TInputDiscarder FDiscarder;
};

}  // namespace

TDoorlockTestForm::TDoorlockTestForm(const TDoorlockServices& AServices, QWidget* AParent)
    : QDialog(AParent), FServices(AServices) {
  setObjectName("DoorlockTestForm");
  setWindowTitle(Utf8(Consts::TestFormCaption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  OpenPortBtn = Button(this, "OpenPortBtn", Consts::OpenPortButton);
  beepBtn = Button(this, "beepBtn", Consts::BeepButton);
  ClosePortBtn = Button(this, "ClosePortBtn", Consts::ClosePortButton);
  Label2 = Label(this, "Label2", Consts::BuildingLabel);
  RoomBuildingCodeTxt = CodeEdit(this, "RoomBuildingCodeTxt", "00");
  Label3 = Label(this, "Label3", Consts::FloorLabel);
  RoomFloorCodeTxt = CodeEdit(this, "RoomFloorCodeTxt", "01");
  Label4 = Label(this, "Label4", Consts::RoomLabel);
  RoomNoTxt = CodeEdit(this, "RoomNoTxt", "01");
  Label7 = Label(this, "Label7", Consts::CheckInLabel);
  CheckInDateTimeTxt = Edit(this, "CheckInDateTimeTxt", {});
  Label8 = Label(this, "Label8", Consts::CheckOutLabel);
  CheckOutDateTimeTxt = Edit(this, "CheckOutDateTimeTxt", {});
  for (QLineEdit* edit : {CheckInDateTimeTxt, CheckOutDateTimeTxt})
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16);
  IsCopyCheckBox = new QCheckBox(Utf8(Consts::CopyCheckBox), this);
  IsCopyCheckBox->setObjectName("IsCopyCheckBox");
  WriteCardBtn = Button(this, "WriteCardBtn", Consts::WriteCardButton);
  Label1 = Label(this, "Label1", Consts::CardNoLabel);
  CardNoTxt = Edit(this, "CardNoTxt", {});
  CardNoTxt->setMinimumWidth(CardNoTxt->fontMetrics().horizontalAdvance(QStringLiteral("00000000000000000000")) + 16);
  ReadCardBtn = Button(this, "ReadCardBtn", Consts::ReadCardButton);
  EraseCardBtn = Button(this, "EraseCardBtn", Consts::EraseCardButton);

  auto row = [](std::initializer_list<QWidget*> AWidgets) {
    auto* line = new QHBoxLayout;
    for (QWidget* widget : AWidgets) line->addWidget(widget);
    line->addStretch();
    return line;
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  layout->addLayout(row({OpenPortBtn, beepBtn, ClosePortBtn}));
  layout->addLayout(row({Label2, RoomBuildingCodeTxt, Label3, RoomFloorCodeTxt, Label4, RoomNoTxt}));
  layout->addLayout(row({Label7, CheckInDateTimeTxt, Label8, CheckOutDateTimeTxt}));
  layout->addLayout(row({IsCopyCheckBox, WriteCardBtn}));
  layout->addLayout(row({Label1, CardNoTxt, ReadCardBtn, EraseCardBtn}));
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto handle = [this](QPushButton* AButton, void (TDoorlockTestForm::*AHandler)()) {
    connect(AButton, &QPushButton::clicked, this, [this, AHandler] {
      Guarded(this, [this, AHandler] {
        const TBusy busy;
        (this->*AHandler)();
      });
    });
  };
  handle(OpenPortBtn, &TDoorlockTestForm::OpenPortBtnClick);
  handle(beepBtn, &TDoorlockTestForm::beepBtnClick);
  handle(ClosePortBtn, &TDoorlockTestForm::ClosePortBtnClick);
  handle(WriteCardBtn, &TDoorlockTestForm::WriteCardBtnClick);
  handle(ReadCardBtn, &TDoorlockTestForm::ReadCardBtnClick);
  handle(EraseCardBtn, &TDoorlockTestForm::EraseCardBtnClick);
  FormCreate();
}

void TDoorlockTestForm::FormCreate() {
  const TDateTime now = Now();
  CheckInDateTimeTxt->setText(Utf8(DateTimeToStr(now - 1.0 / 24)));
  CheckOutDateTimeTxt->setText(Utf8(DateTimeToStr(now + 2)));
}

void TDoorlockTestForm::OpenPortBtnClick() {
  if (Doorlock) Doorlock->OpenPort();
}

void TDoorlockTestForm::ClosePortBtnClick() {
  if (Doorlock) Doorlock->ClosePort();
}

void TDoorlockTestForm::beepBtnClick() {
  if (Doorlock) Doorlock->Beep();
}

void TDoorlockTestForm::WriteCardBtnClick() {
  TIssueOrder order;
  order.BuildingCode = ToUtf8(RoomBuildingCodeTxt->text());
  order.FloorCode = ToUtf8(RoomFloorCodeTxt->text());
  order.RoomCode = ToUtf8(RoomNoTxt->text());
  order.GuestName = Consts::TestGuestName;
  // Both times are read before anything happens: a bad one changes nothing. The dialog's times
  // are taken as typed, without the delays a request gets.
  order.CheckIn = StrToDateTime(ToUtf8(CheckInDateTimeTxt->text()));
  order.CheckOut = StrToDateTime(ToUtf8(CheckOutDateTimeTxt->text()));
  order.IsCopy = IsCopyCheckBox->isChecked();

  // The same sequence as a request's, in the encoder's turn, so the two never interleave.
  const auto turn = FServices.EncoderTurns().Take(std::nullopt);
  std::int64_t cardNo = 0;
  IssueGuestCard(FServices, order, cardNo);
}

void TDoorlockTestForm::ReadCardBtnClick() {
  std::int64_t cardNo = 0;
  {
    const auto turn = FServices.EncoderTurns().Take(std::nullopt);
    if (Doorlock) Doorlock->ReadCard(cardNo);
  }
  CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::EraseCardBtnClick() {
  const auto turn = FServices.EncoderTurns().Take(std::nullopt);
  if (Doorlock) Doorlock->EraseCard();
}
