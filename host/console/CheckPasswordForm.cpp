/*
 * Asks for the administrator password and closes with Accepted only when SysOption confirms it. A
 * wrong entry shows an error and leaves the dialog open for another try; Cancel or the close
 * button rejects it. CheckAdminPassword turns the dialog's result into a bool.
 */
#include "CheckPasswordForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "ConsoleSupport.h"
#include "Consts.h"
#include "Globals.h"
#include "MainForm.h"
#include "SysOption.h"
#include "Text.h"

TCheckPasswordForm::TCheckPasswordForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("CheckPasswordForm");
  setWindowTitle(Utf8(Consts::CheckPasswordCaption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  Image1->setGeometry(28, 28, 32, 32);

  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName("edtPswd");
  ShowAsterisks(edtPswd);
  Place(edtPswd, 128, 36, 153, 20);

  Label1 = new QLabel(Utf8(Consts::PasswordLabel), this);
  Label1->setObjectName("Label1");
  PlaceLabel(Label1, 88, edtPswd);

  btnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), Utf8(Consts::OkButton), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  Place(btnOK, 120, 96, 73, 23);
  btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), Utf8(Consts::CancelButton), this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  Place(btnCancel, 208, 96, 73, 23);

  // The OK button's bottom is 118 by default (96 + 23 - 1), and 118 + 18 = 136, so the height is
  // 140.
  setFixedSize(306, std::max(140, btnOK->geometry().bottom() + 18));
  setTabOrder(edtPswd, btnOK);
  setTabOrder(btnOK, btnCancel);
  edtPswd->setFocus();

  // Guarded shows any exception raised while checking the password in an error box.
  connect(btnOK, &QPushButton::clicked, this, [this] { Guarded(this, [this] { btnOKClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCheckPasswordForm::btnOKClick() {
  // With no SysOption, every entry counts as wrong.
  if (SysOption && SysOption->CheckPassword(TrimBlanks(ToUtf8(edtPswd->text())))) {
    accept();
    return;
  }
  ShowMessage(this, Utf8(Consts::WrongPassword), QMessageBox::Critical);
  // Focus returns to the entry after the message box closes, ready for the next try.
  edtPswd->setFocus();
}

bool CheckAdminPassword() {
  TCheckPasswordForm form(MainForm);
  // Only btnOKClick calls accept; Cancel, Escape and the close button all yield Rejected.
  return form.exec() == QDialog::Accepted;
}
