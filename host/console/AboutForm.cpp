/*
 * Builds the fixed-size About dialog: a picture drawn in code, title and text labels, a disabled
 * text box and an OK button. The constructor lays out every widget at fixed coordinates and then
 * calls FormCreate, which sets the title label and, for some modes, the caption from
 * InterfaceMode. ShowAbout runs the dialog modally with no parent.
 */
#include "AboutForm.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ConsoleSupport.h"
#include "Consts.h"
#include "Globals.h"

namespace {

// The deployment's picture: a key card on a quiet band.
QPixmap AboutPicture() {
  // The size matches Image1's geometry, so the label shows the pixmap without scaling.
  QPixmap picture(132, 238);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // The gradient runs top to bottom over the full 238-pixel height.
  QLinearGradient band(0, 0, 0, 238);
  band.setColorAt(0, QColor(32, 74, 135));
  band.setColorAt(1, QColor(114, 159, 207));
  painter.fillRect(picture.rect(), band);
  const QRectF card(26, 70, 80, 52);
  painter.setPen(QPen(QColor(255, 255, 255, 200), 2));
  painter.setBrush(QColor(245, 245, 245));
  painter.drawRoundedRect(card, 6, 6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(32, 74, 135));
  // A stripe 9 pixels high, 10 below the card's top edge, across the card's full width.
  painter.drawRect(QRectF(card.left(), card.top() + 10, card.width(), 9));
  painter.setBrush(QColor(196, 160, 0));
  painter.drawRoundedRect(QRectF(card.left() + 10, card.top() + 28, 16, 12), 2, 2);
  return picture;
}

QLabel* TextLabel(QWidget* AParent, const char* AName, const QString& AText, int ALeft, int ATop) {
  // adjustSize comes before move, so the label is sized to its text at the given position.
  auto* label = new QLabel(AText, AParent);
  label->setObjectName(AName);
  label->adjustSize();
  label->move(ALeft, ATop);
  return label;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("AboutForm");
  setWindowTitle(Utf8(Consts::AboutCaption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(12, 12, 132, 238);
  Image1->setPixmap(AboutPicture());

  // The title starts empty; FormCreate fills it in once InterfaceMode is read.
  lblAppTitle = TextLabel(this, "lblAppTitle", {}, 156, 16);
  lblVersion = TextLabel(this, "lblVersion", Utf8(Consts::AboutVersion), 156, 35);
  Label3 = TextLabel(this, "Label3", Utf8(Consts::AboutText1), 156, 53);
  Label4 = TextLabel(this, "Label4", Utf8(Consts::AboutText2), 156, 72);

  mmo = new QPlainTextEdit(this);
  mmo->setObjectName("mmo");
  // Disabled, so the operator cannot edit it; the constructor puts no text in it.
  mmo->setEnabled(false);
  mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmo->setGeometry(156, 96, 245, 125);

  btnOK = new QPushButton(Utf8(Consts::AboutOkButton), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  Place(btnOK, 330, 230, 73, 23);
  // Keeps the button's bottom at 253 at most. At the default height of 23 the top stays at 230
  // (253 - 23), and at a height of 30 it moves up to 223.
  btnOK->move(330, std::min(230, 253 - btnOK->height()));  // a taller button grows upwards
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  // The dialog is 262 high, so a bottom edge at 253 leaves a 9-pixel margin.
  setFixedSize(413, 262);
  FormCreate();
}

void TAboutForm::FormCreate() {
  const QString title = TitleOfMode(InterfaceMode);
  // The member-card build kept the design caption.
  if (InterfaceMode == TInterfaceMode::Door || InterfaceMode == TInterfaceMode::Police)
    setWindowTitle(Utf8(Consts::AboutCaptionPrefix) + title);
  lblAppTitle->setText(title);
  // The label was sized for empty text, so it has to be resized after setText.
  lblAppTitle->adjustSize();
}

void ShowAbout() {
  // Created on the stack with no parent; exec blocks until the dialog closes.
  TAboutForm form;
  form.exec();
}
