// The door-lock test dialog: the operator drives the installed driver by hand, writing, reading
// and erasing cards without the hotel system. A button's call runs on the UI thread and can take
// seconds with a silent encoder: the wait cursor shows meanwhile, and clicks and keys given while
// it runs are dropped when it ends. The line under the buttons says what the last card call did,
// and why it failed, in the words of the log.
#pragma once

#include <QDialog>

#include <string>

#include "DoorlockMessageHandler.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TDoorlockTestForm final : public QDialog {
  Q_OBJECT
public:
  // AServices: what a card issued here works with, as a request's would; they outlive the dialog.
  explicit TDoorlockTestForm(const TDoorlockServices& AServices, QWidget* AParent = nullptr);

  QPushButton* OpenPortBtn;
  QPushButton* beepBtn;
  QPushButton* ClosePortBtn;
  QLabel* Label2;
  QLineEdit* RoomBuildingCodeTxt;
  QLabel* Label3;
  QLineEdit* RoomFloorCodeTxt;
  QLabel* Label4;
  QLineEdit* RoomNoTxt;
  QLabel* Label7;
  QLineEdit* CheckInDateTimeTxt;
  QLabel* Label8;
  QLineEdit* CheckOutDateTimeTxt;
  QCheckBox* IsCopyCheckBox;
  QPushButton* WriteCardBtn;
  QLabel* Label1;
  QLineEdit* CardNoTxt;
  QPushButton* ReadCardBtn;
  QPushButton* EraseCardBtn;
  // The outcome of the last card call, or why the default dates were moved.
  QLabel* OutcomeLabel;

private:
  const TDoorlockServices FServices;
  // Check-in one hour ago, check-out two days ahead; when that stay lies outside the years a card
  // can hold (CardYearBase), moved whole into them, and the outcome line says so.
  void FormCreate();
  void OpenPortBtnClick();
  void ClosePortBtnClick();
  void beepBtnClick();
  // Writes a card for the typed room and stay with the local record rules of a request. A
  // date-time box that does not read raises, naming the box, before anything happens.
  void WriteCardBtnClick();
  // Shows the card number read; the number box is empty after a blank card or a failure.
  void ReadCardBtnClick();
  // Empties the number box: the card read before is gone.
  void EraseCardBtnClick();
  // Shows AText on the outcome line, marked as a failure when AFailed; a failure empties the
  // number box.
  void ShowOutcome(const std::string& AText, bool AFailed);
  // Runs a card call; what it raises is shown on the outcome line after AFailedFormat, and raised
  // on to the error box.
  template <class TCall>
  void ShowingRaised(const char* AFailedFormat, TCall ACall);
};
