/*
 * Asks for a new administrator password twice and, when both entries match, sets and saves it. The
 * constructor lays out the edits so that taller styled widgets push the widgets below them down,
 * and the dialog grows to fit. btnOKClick runs inside Guarded, so an error from Save appears in an
 * error box while the dialog stays open. ChangeAdminPassword shows the dialog over MainForm.
 */
#include "ChangePasswordForm.h"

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

TChangePasswordForm::TChangePasswordForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("ChangePasswordForm");
  setWindowTitle(Utf8(Consts::ChangePasswordCaption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
  Image1->setGeometry(28, 24, 48, 48);

  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName("edtPswd");
  // Masks the entry with asterisks, whatever the platform style uses.
  ShowAsterisks(edtPswd);
  Place(edtPswd, 176, 28, 137, 20);
  edtConfirmPswd = new QLineEdit(this);
  edtConfirmPswd->setObjectName("edtConfirmPswd");
  ShowAsterisks(edtConfirmPswd);
  // The top is at least 64, or 10 below the first edit when that edit is taller. With a height of
  // 20, the bottom is 47 and 47 + 10 = 57, so 64 is used; with a height of 30, the result is 67.
  Place(edtConfirmPswd, 176, std::max(64, edtPswd->geometry().bottom() + 10), 137, 20);

  Label1 = new QLabel(Utf8(Consts::NewPasswordLabel), this);
  Label1->setObjectName("Label1");
  // PlaceLabel keeps the label to the left of its edit and centres it vertically on the edit.
  PlaceLabel(Label1, 124, edtPswd);
  Label2 = new QLabel(Utf8(Consts::ConfirmPasswordLabel), this);
  Label2->setObjectName("Label2");
  PlaceLabel(Label2, 100, edtConfirmPswd);

  // With the defaults, the confirm edit's bottom is 83 and 83 + 24 = 107, so the buttons sit at
  // 116.
  const int buttonTop = std::max(116, edtConfirmPswd->geometry().bottom() + 24);
  btnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), Utf8(Consts::OkButton), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  Place(btnOK, 154, buttonTop, 73, 23);
  btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), Utf8(Consts::CancelButton), this);
  btnCancel->setObjectName("btnCancel");
  // Without auto-default, Enter still triggers OK while Cancel has focus.
  btnCancel->setAutoDefault(false);
  Place(btnCancel, 242, buttonTop, 73, 23);

  // The button's bottom is 138 by default, and 138 + 24 = 162, so the height is 163; taller
  // buttons make the dialog taller.
  setFixedSize(346, std::max(163, btnOK->geometry().bottom() + 24));
  setTabOrder(edtPswd, edtConfirmPswd);
  setTabOrder(edtConfirmPswd, btnOK);
  setTabOrder(btnOK, btnCancel);
  edtPswd->setFocus();

  // An exception from btnOKClick is shown in an error box and the dialog is not closed.
  connect(btnOK, &QPushButton::clicked, this, [this] { Guarded(this, [this] { btnOKClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::btnOKClick() {
  const std::string password = TrimBlanks(ToUtf8(edtPswd->text()));
  // Both entries are trimmed before they are compared, so blanks typed around either one do not
  // cause a mismatch.
  if (password != TrimBlanks(ToUtf8(edtConfirmPswd->text()))) {
    ShowMessage(this, Utf8(Consts::PasswordsDiffer), QMessageBox::Critical);
    return;
  }
  // In effect at once; Save stores it hashed (and raises, leaving the dialog open, when the file
  // cannot be written).
  SysOption->SetPassword(password);
  SysOption->Save();
  // This line is reached only after Save has returned, so the message follows a successful write.
  ShowMessage(this, Utf8(Consts::PasswordChanged), QMessageBox::Information);
  accept();
}

void ChangeAdminPassword() {
  // MainForm is the parent; exec blocks until the dialog is accepted or cancelled.
  TChangePasswordForm form(MainForm);
  form.exec();
}
