// The door-lock settings dialog: the encoder's serial port and the lock system's agent number.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TOptionForm final : public QDialog {
  Q_OBJECT
public:
  explicit TOptionForm(QWidget* AParent = nullptr);

  QLabel* Label1;
  QComboBox* PortNameCmb;
  QLabel* Label3;
  QLineEdit* AgentNumEdit;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

private:
  // Selects the entry equal to the stored port (any letter case; /dev/ttyS0 to /dev/ttyS7 by their
  // COM names). A stored port not in the list is added as it is written and selected; an empty one
  // leaves the box empty. Shows the agent number.
  void FormCreate();
  // Takes both texts as they are (a typed port is never completed into a listed one; Enter in the
  // port box presses 修改), saves them, and says a restart is wanted. A file that cannot be
  // written raises (the dialog stays open, the values stay in effect unsaved).
  void OKBtnClick();
};

// The port names the dialog offers: COM1 to COM8, then the serial devices found in ADevFolder
// (ttyUSB*, ttyACM*, ttyS*) as full paths, in natural order. ttyS0 to ttyS7 are left out: COM1 to
// COM8 stand for them. The folder is only listed: no device is opened.
std::vector<std::string> PortNameChoices(const std::string& ADevFolder = "/dev");
