/*
 * Builds the member-card test dialog with every widget at a fixed position and wires each button
 * to one call on the installed member-card unit. Each click runs its handler inside Guarded. Read
 * and write first take the channel from the channel box through Channel(). Read puts the number
 * and password the unit returns into the two boxes.
 */
#include "MemberTestForm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

#include "ConsoleSupport.h"
#include "Consts.h"
#include "MemberUnit.h"

namespace {

// With auto-default off, a focused button never becomes the dialog's default, so Enter in a box
// presses none of them.
QPushButton* Button(QWidget* AParent, const char* AName, const char* AText, int ALeft, int ATop) {
  auto* button = new QPushButton(Utf8(AText), AParent);
  button->setObjectName(AName);
  button->setAutoDefault(false);
  Place(button, ALeft, ATop, 75, 25);
  return button;
}

QLabel* Label(QWidget* AParent, const char* AName, const char* AText, int ALeft, QWidget* ABuddy) {
  auto* label = new QLabel(Utf8(AText), AParent);
  label->setObjectName(AName);
  PlaceLabel(label, ALeft, ABuddy);
  return label;
}

}  // namespace

TMemberTestForm::TMemberTestForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("MemberTestForm");
  setWindowTitle(Utf8(Consts::TestFormCaption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  OpenPortBtn = Button(this, "OpenPortBtn", Consts::OpenPortButton, 24, 16);
  ClosePortBtn = Button(this, "ClosePortBtn", Consts::ClosePortButton, 296, 16);
  beepBtn = Button(this, "beepBtn", Consts::BeepButton, 160, 16);

  ChannelCmb = new QComboBox(this);
  ChannelCmb->setObjectName("ChannelCmb");
  ChannelCmb->setEditable(true);
  // Typed text is never added to the list. Channel() still compares whatever the box shows, so
  // typed text other than the hotel item gives the alliance channel.
  ChannelCmb->setInsertPolicy(QComboBox::NoInsert);
  ChannelCmb->addItems({Utf8(Consts::HotelMemberCardItem), Utf8(Consts::AllianceCardItem)});
  ChannelCmb->setCurrentIndex(0);
  Place(ChannelCmb, 150, 77, 169, 21);
  CardNoEdit = new QLineEdit(this);
  CardNoEdit->setObjectName("CardNoEdit");
  Place(CardNoEdit, 150, 125, 169, 21);
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setObjectName("PasswordEdit");
  Place(PasswordEdit, 150, 165, 169, 21);
  Label3 = Label(this, "Label3", Consts::ChannelLabel, 94, ChannelCmb);
  Label1 = Label(this, "Label1", Consts::CardNoLabel, 94, CardNoEdit);
  Label2 = Label(this, "Label2", Consts::MemberPasswordLabel, 94, PasswordEdit);

  ReadCardBtn = Button(this, "ReadCardBtn", Consts::ReadCardButton, 118, 221);
  WriteCardBtn = Button(this, "WriteCardBtn", Consts::WriteCardButton, 238, 221);
  setFixedSize(441, 311);

  // Focus moves through this array in order, not in creation order: each pair is chained to the
  // next.
  QWidget* tabOrder[] = {OpenPortBtn, ClosePortBtn, CardNoEdit, PasswordEdit,
                         ReadCardBtn, WriteCardBtn, beepBtn,    ChannelCmb};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

  // Takes a member-function pointer so that all five buttons share one Guarded wrapper around
  // their handler.
  auto handle = [this](QPushButton* AButton, void (TMemberTestForm::*AHandler)()) {
    connect(AButton, &QPushButton::clicked, this,
            [this, AHandler] { Guarded(this, [this, AHandler] { (this->*AHandler)(); }); });
  };
  handle(OpenPortBtn, &TMemberTestForm::OpenPortBtnClick);
  handle(ClosePortBtn, &TMemberTestForm::ClosePortBtnClick);
  handle(beepBtn, &TMemberTestForm::beepBtnClick);
  handle(ReadCardBtn, &TMemberTestForm::ReadCardBtnClick);
  handle(WriteCardBtn, &TMemberTestForm::WriteCardBtnClick);
}

std::int32_t TMemberTestForm::Channel() const {
  // The comparison is exact, so empty or edited text gives AllianceChannel.
  return ChannelCmb->currentText() == Utf8(Consts::HotelMemberCardItem) ? HotelMemberChannel : AllianceChannel;
}

// The main window opens the dialog only with a unit installed; the checks keep a stray click safe.
void TMemberTestForm::OpenPortBtnClick() {
  if (MemberUnit) MemberUnit->OpenPort();
}

void TMemberTestForm::ClosePortBtnClick() {
  if (MemberUnit) MemberUnit->ClosePort();
}

void TMemberTestForm::beepBtnClick() {
  if (MemberUnit) MemberUnit->Beep();
}

void TMemberTestForm::ReadCardBtnClick() {
  // With no unit installed, these stay empty and the read clears both boxes.
  std::string cardNo, password, expireDate, guestName, score;
  const std::int32_t channel = Channel();
  if (MemberUnit) MemberUnit->ReadCard(false, cardNo, password, expireDate, guestName, score, channel);
  CardNoEdit->setText(Utf8(cardNo));
  PasswordEdit->setText(Utf8(password));
}

void TMemberTestForm::WriteCardBtnClick() {
  const std::int32_t channel = Channel();
  // Only the card number is written; the three other fields go as empty strings.
  if (MemberUnit) MemberUnit->WriteCard(ToUtf8(CardNoEdit->text()), "", "", "", channel);
}
