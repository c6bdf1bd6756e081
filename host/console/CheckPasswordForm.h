// The administrator password check: the dialog that guards the settings, the password change and
// the end of the program.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TCheckPasswordForm final : public QDialog {
  Q_OBJECT
public:
  explicit TCheckPasswordForm(QWidget* AParent = nullptr);

  QLabel* Image1;
  QLabel* Label1;
  QLineEdit* edtPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;

private:
  // Closes with OK when the entry (blanks around it removed) is the password; otherwise says so
  // and stays open with the entry kept, for another try.
  void btnOKClick();
};

// Shows the check dialog over the main window; true when the operator entered the administrator
// password and confirmed it, false when they cancelled.
bool CheckAdminPassword();
