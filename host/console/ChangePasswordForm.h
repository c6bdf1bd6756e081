// The change of the administrator password: new password twice, stored hashed.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TChangePasswordForm final : public QDialog {
  Q_OBJECT
public:
  explicit TChangePasswordForm(QWidget* AParent = nullptr);

  QLabel* Image1;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* edtPswd;
  QLineEdit* edtConfirmPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;

private:
  // Equal entries (blanks around them removed) become the password and are saved; the dialog then
  // closes. Different entries, or a file that cannot be written, keep it open.
  void btnOKClick();
};

// Shows the change dialog over the main window; a successful change has been saved when it returns.
void ChangeAdminPassword();
