// The member-card test dialog: the operator drives the installed member-card unit by hand.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TMemberTestForm final : public QDialog {
  Q_OBJECT
public:
  explicit TMemberTestForm(QWidget* AParent = nullptr);

  // -1 when the channel box reads exactly "酒店会员卡", 11 for anything else.
  std::int32_t Channel() const;

  QPushButton* OpenPortBtn;
  QPushButton* ClosePortBtn;
  QPushButton* beepBtn;
  QLabel* Label3;
  QComboBox* ChannelCmb;
  QLabel* Label1;
  QLineEdit* CardNoEdit;
  QLabel* Label2;
  QLineEdit* PasswordEdit;
  QPushButton* ReadCardBtn;
  QPushButton* WriteCardBtn;

private:
  void OpenPortBtnClick();
  void ClosePortBtnClick();
  void beepBtnClick();
  // Shows the card number and password the unit returns, as returned, whatever the outcome.
  void ReadCardBtnClick();
  // Writes the typed card number (possibly empty); the outcome is not shown.
  void WriteCardBtnClick();
};
