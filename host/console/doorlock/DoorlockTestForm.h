// The door-lock test dialog: the operator drives the installed driver by hand, writing, reading
// and erasing cards without the hotel system. A button's call runs on the UI thread and can take
// seconds with a silent encoder: the wait cursor shows meanwhile, and clicks and keys given while
// it runs are dropped when it ends.
#pragma once

#include <QDialog>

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

private:
  const TDoorlockServices FServices;
  // Check-in one hour ago, check-out two days ahead.
  void FormCreate();
  void OpenPortBtnClick();
  void ClosePortBtnClick();
  void beepBtnClick();
  // Writes a card for the typed room and stay with the local record rules of a request; the
  // outcome shows in the driver's log line.
  void WriteCardBtnClick();
  // Shows the card number read, 0 when none was.
  void ReadCardBtnClick();
  void EraseCardBtnClick();
};
