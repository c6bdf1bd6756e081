/*
 * Shared helpers for the console's dialogs. They provide the title for each interface mode, modal
 * error and message boxes, Guarded (which turns any exception from a handler into an error box),
 * the text of a guest record, and layout helpers that respect the style's minimum heights.
 * ShowAsterisks gives a line edit its own proxy style so that password entries show '*'.
 */
#include "ConsoleSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>

#include <algorithm>
#include <string>
#include <utility>

#include "BasePolice.h"
#include "Consts.h"
#include "Globals.h"
#include "PoliceMessageHandler.h"

namespace {

// Overrides only the password character hint; every other hint is answered by the wrapped style.
class TAsteriskStyle final : public QProxyStyle {
public:
  int styleHint(StyleHint AHint, const QStyleOption* AOption, const QWidget* AWidget,
                QStyleHintReturn* AReturn) const override {
    if (AHint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(AHint, AOption, AWidget, AReturn);
  }
};

}  // namespace

QString TitleOfMode(TInterfaceMode AMode) {
  switch (AMode) {
    case TInterfaceMode::Door:
      return Utf8(Consts::DoorlockTitle);
    case TInterfaceMode::Police:
      return Utf8(Consts::PoliceTitle);
    case TInterfaceMode::Member:
      return Utf8(Consts::MemberTitle);
    default:
      // Used for any mode not listed above.
      return QStringLiteral("Velmor");
  }
}

QString ApplicationTitle() { return TitleOfMode(InterfaceMode); }

void ShowException(QWidget* AParent, const QString& AText) {
  // Error boxes carry the application's title, while ShowMessage uses the message caption.
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), AText, QMessageBox::Ok, AParent);
  box.exec();
}

void ShowMessage(QWidget* AParent, const QString& AText, QMessageBox::Icon AIcon) {
  QMessageBox box(AIcon, Utf8(Consts::MessageCaption), AText, QMessageBox::Ok, AParent);
  box.exec();
}

// Nothing escapes to the Qt slot that called this. A std::exception shows its what() text, and
// anything else shows a fixed text.
void Guarded(QWidget* AParent, const std::function<void()>& AHandler) {
  try {
    AHandler();
  } catch (const std::exception& e) {
    ShowException(AParent, Utf8(e.what()));
  } catch (...) {
    ShowException(AParent, QStringLiteral("Unknown error"));
  }
}

QString GuestRecordText(const TGuest& AGuest) {
  // Rendered only for its checks: what would stop the response stops the test action too.
  (void)GuestToXml(AGuest);
  // Each value is a reference bound to the guest's field, and the fields are listed in the order
  // the lines appear.
  const std::pair<const char*, const std::string&> fields[] = {
      {Consts::GuestRoomNoLabel, AGuest.RoomNo},           {Consts::GuestEnterTimeLabel, AGuest.EnterTime},
      {Consts::GuestIdCardNoLabel, AGuest.IdCardNo},       {Consts::GuestNameLabel, AGuest.Name},
      {Consts::GuestNationalityLabel, AGuest.Nationality}, {Consts::GuestGenderLabel, AGuest.GenderID},
      {Consts::GuestCountryCodeLabel, AGuest.CountryCode}, {Consts::GuestProvinceCodeLabel, AGuest.ProvinceCode},
      {Consts::GuestAddressLabel, AGuest.Address},         {Consts::GuestBirthdayLabel, AGuest.Birthday},
  };
  QStringList lines;
  // Each line is the label followed directly by its value, and the lines are joined with LF.
  for (const auto& [label, value] : fields) lines << Utf8(label) + Utf8(value);
  return lines.join('\n');
}

void Place(QWidget* AWidget, int ALeft, int ATop, int AWidth, int AHeight) {
  // The height is at least the widget's size hint, so a style that asks for 26 turns the 23
  // requested into 26; the width stays as given.
  AWidget->setGeometry(ALeft, ATop, AWidth, std::max(AHeight, AWidget->sizeHint().height()));
}

void PlaceLabel(QLabel* ALabel, int ALeft, QWidget* ABuddy) {
  ALabel->adjustSize();
  const int width = ALabel->width();
  // The label ends at least 4 pixels left of its buddy. With the buddy at x 176 and the label 60
  // wide, 176 - 4 - 60 = 112, which is less than 124, so 112 is used.
  const int left = std::min(ALeft, ABuddy->x() - 4 - width);
  // Centres the label on its buddy: a buddy at y 28 with height 20 and a label 14 high puts the
  // label at 28 + 3 = 31.
  const int top = ABuddy->y() + (ABuddy->height() - ALabel->height()) / 2;
  ALabel->move(left, top);
}

void ShowAsterisks(QLineEdit* AEdit) {
  // Each edit gets its own style object.
  auto* style = new TAsteriskStyle;
  style->setParent(AEdit);  // the edit does not own its style
  AEdit->setStyle(style);
  // Password echo mode is what makes the style's password character appear.
  AEdit->setEchoMode(QLineEdit::Password);
}
