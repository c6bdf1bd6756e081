// The About dialog: the interface's title, its version and the deployment's texts.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TAboutForm final : public QDialog {
  Q_OBJECT
public:
  explicit TAboutForm(QWidget* AParent = nullptr);

  QLabel* Image1;
  QLabel* lblAppTitle;
  QLabel* lblVersion;
  QLabel* Label3;
  QLabel* Label4;
  QPlainTextEdit* mmo;
  QPushButton* btnOK;

private:
  // Caption and title by InterfaceMode.
  void FormCreate();
};

// Shows the About dialog, without owner, until it is closed.
void ShowAbout();
