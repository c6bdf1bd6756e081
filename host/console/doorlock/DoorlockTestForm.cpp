#include "DoorlockTestForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "Activity.h"
#include "BaseDoorlock.h"
#include "ConsoleSupport.h"
#include "Consts.h"
#include "DateTime.h"
#include "DoorlockMessageHandler.h"
#include "Option.h"
#include "Q518Doorlock.h"
#include "RecordStore.h"
#include "SysOption.h"
#include "Text.h"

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

// A short edit for a code of ADigits digits.
QLineEdit* CodeEdit(QWidget* AParent, const char* AName, const char* AText, int ADigits) {
  QLineEdit* edit = Edit(AParent, AName, Utf8(AText));
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString(ADigits, u'0')) + 16);
  return edit;
}

// A date-time box's text as a date-time; one that does not read raises AUnreadable with the text.
TDateTime DateTimeOf(const QLineEdit* AEdit, const char* AUnreadable) {
  const std::string text = ToUtf8(AEdit->text());
  try {
    return StrToDateTime(text);
  } catch (const EConvertError&) {
    throw EConvertError(FormatText(AUnreadable, text));
  }
}

// The failure line of a card call: AFormat with the reason the driver or the issue sequence noted
// on this thread, as the log gives it, or AFailed alone when none was noted. Each call starts
// with the thread's reason taken, so that none of an earlier call is shown.
std::string FailureLine(const char* AFormat, const char* AFailed) {
  const std::string reason = TakeFailureReason();
  return reason.empty() ? TrimBlanks(AFailed) : FormatText(AFormat, reason);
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
  RoomBuildingCodeTxt = CodeEdit(this, "RoomBuildingCodeTxt", "00", 8);
  Label3 = Label(this, "Label3", Consts::FloorLabel);
  RoomFloorCodeTxt = CodeEdit(this, "RoomFloorCodeTxt", "01", 8);
  Label4 = Label(this, "Label4", Consts::RoomLabel);
  // Lock 1: a lock number is a multiple of 1048576, up to ten digits.
  RoomNoTxt = CodeEdit(this, "RoomNoTxt", "1048576", 10);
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
  OutcomeLabel = new QLabel(this);
  OutcomeLabel->setObjectName("OutcomeLabel");
  OutcomeLabel->setWordWrap(true);
  OutcomeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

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
  layout->addWidget(OutcomeLabel);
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
  Q518::TStayInCycle stay{now - 1.0 / 24, now + 2, {}};
  if (const std::optional<int> yearBase = Option ? Option->CardYearBase() : std::nullopt)
    stay = Q518::StayInCycle(stay.CheckIn, stay.CheckOut, *yearBase);
  CheckInDateTimeTxt->setText(Utf8(DateTimeToStr(stay.CheckIn)));
  CheckOutDateTimeTxt->setText(Utf8(DateTimeToStr(stay.CheckOut)));
  ShowOutcome(stay.Why, false);
}

void TDoorlockTestForm::ShowOutcome(const std::string& AText, bool AFailed) {
  OutcomeLabel->setText(Utf8(AText));
  QPalette palette = OutcomeLabel->palette();
  palette.setColor(QPalette::WindowText,
                   AFailed ? QColor(0xB0, 0x00, 0x20) : this->palette().color(QPalette::WindowText));
  OutcomeLabel->setPalette(palette);
  if (AFailed) CardNoTxt->clear();
}

template <class TCall>
void TDoorlockTestForm::ShowingRaised(const char* AFailedFormat, TCall ACall) {
  try {
    ACall();
  } catch (const std::exception& e) {
    ShowOutcome(FormatText(AFailedFormat, e.what()), true);
    throw;
  }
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
  ShowingRaised(Consts::DriverIssueFailed, [this] {
    TIssueOrder order;
    order.BuildingCode = ToUtf8(RoomBuildingCodeTxt->text());
    order.FloorCode = ToUtf8(RoomFloorCodeTxt->text());
    order.RoomCode = ToUtf8(RoomNoTxt->text());
    order.GuestName = Consts::TestGuestName;
    // Both times are read before anything happens: a bad one changes nothing. The dialog's times
    // are taken as typed, without the delays a request gets.
    order.CheckIn = DateTimeOf(CheckInDateTimeTxt, Consts::TestCheckInUnreadable);
    order.CheckOut = DateTimeOf(CheckOutDateTimeTxt, Consts::TestCheckOutUnreadable);
    order.IsCopy = IsCopyCheckBox->isChecked();

    // The same sequence as a request's, in the encoder's turn, so the two never interleave.
    const auto turn = FServices.EncoderTurns().Take(std::nullopt);
    std::int64_t cardNo = 0;
    // The number box showed the card read before, which this call writes over or spoils.
    CardNoTxt->clear();
    TakeFailureReason();
    if (IssueGuestCard(FServices, order, cardNo))
      ShowOutcome(FormatText(Consts::DriverIssued, std::to_string(cardNo)), false);
    else
      ShowOutcome(FailureLine(Consts::DriverIssueFailed, Consts::IssueCardFailed), true);
  });
}

void TDoorlockTestForm::ReadCardBtnClick() {
  ShowingRaised(Consts::DriverReadFailed, [this] {
    std::int64_t cardNo = 0;
    bool read = false;
    {
      const auto turn = FServices.EncoderTurns().Take(std::nullopt);
      TakeFailureReason();
      read = Doorlock && Doorlock->ReadCard(cardNo);
    }
    if (!read) {
      ShowOutcome(FailureLine(Consts::DriverReadFailed, Consts::ReadCardFailed), true);
    } else if (cardNo == 0) {
      // A blank card reads as number 0: it holds no guest card.
      ShowOutcome(Consts::TestBlankCardRead, true);
    } else {
      CardNoTxt->setText(QString::number(cardNo));
      ShowOutcome(FormatText(Consts::DriverRead, std::to_string(cardNo)), false);
    }
  });
}

void TDoorlockTestForm::EraseCardBtnClick() {
  ShowingRaised(Consts::DriverEraseFailed, [this] {
    CardNoTxt->clear();
    bool erased = false;
    {
      const auto turn = FServices.EncoderTurns().Take(std::nullopt);
      TakeFailureReason();
      erased = Doorlock && Doorlock->EraseCard();
    }
    if (erased)
      ShowOutcome(Consts::DriverErased, false);
    else
      ShowOutcome(FailureLine(Consts::DriverEraseFailed, Consts::EraseCardFailed), true);
  });
}
