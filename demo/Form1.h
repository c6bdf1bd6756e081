// The demonstration window: read, write and erase a guest card on the encoder by hand, through
// the five functions of the card-encoder library.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

#include "crondel.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TForm1 : public QWidget {
  Q_OBJECT

public:
  explicit TForm1(QWidget* AParent = nullptr);

  // Read card, make guest card, erase card. Each blocks the window for the whole library call
  // and ends in one message box: the outcome, the library's error, or a value that cannot be
  // written (nothing is then sent to the encoder).
  void Button1Click();
  void Button2Click();
  void Button3Click();

  QLabel* Label1;
  QLineEdit* Edit1;  // port name
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;

  QGroupBox* GroupBox1;  // what was read back
  QLabel* Label2;
  QLineEdit* Edit2;  // lock number
  QLabel* Label3;
  QLineEdit* Edit3;      // operation serial number
  QCheckBox* CheckBox1;  // blank card

  QGroupBox* GroupBox2;  // what to write
  QLabel* Label4;
  QLineEdit* Edit5;  // lock number
  QLabel* Label5;
  QLineEdit* Edit4;  // start time, year/month/day hour
  QLabel* Label7;
  QLineEdit* Edit6;  // number within the hour
  QLabel* Label6;
  QLineEdit* Edit7;  // time unit code
  QLabel* Label9;
  QLineEdit* Edit8;  // time length
  QLabel* Label8;
  QLineEdit* Edit9;      // agent identification number
  QCheckBox* CheckBox2;  // reported lost

private:
  std::string PortName() const;
  void AgentNum(std::uint8_t (&AAgent)[4]) const;
  GuestCardInfo CardToWrite() const;
  void ShowCard(const GuestCardInfo& ACard);
  // Empties the read-back area: no card shown.
  void ClearCard();
  // The library's text for its last error, in an error box, over an emptied read-back area.
  void ReportFailure();
  void ShowInfo(const QString& AText);
  // A value that cannot be written, named by its box, in the application's standard error box.
  void ShowConvertError(const char* AMessage);
};
