// What every window of the operator console shares: the titles of the modes, the host's boxes,
// the application's error box, the guest record as the operator reads it, and fixed layouts that
// still fit the fonts of this machine.
#pragma once

#include <QMessageBox>
#include <QString>

#include <exception>
#include <functional>
#include <string>

#include "InterfaceMode.h"

class QLabel;
class QLineEdit;
class QWidget;
struct TGuest;

inline QString Utf8(const char* AText) { return QString::fromUtf8(AText); }
inline QString Utf8(const std::string& AText) { return QString::fromStdString(AText); }
inline std::string ToUtf8(const QString& AText) { return AText.toStdString(); }

// The title of an interface mode ("QuorvelNimbra门锁接口" for 1, …); "Velmor" for no mode.
QString TitleOfMode(TInterfaceMode AMode);
// The application's title: the title of InterfaceMode. It heads the error box.
QString ApplicationTitle();

// The application's error box: the error's text under the application's title, error icon, OK.
void ShowException(QWidget* AParent, const QString& AText);
// A box of the host: caption "提示", AText, AIcon and one OK button.
void ShowMessage(QWidget* AParent, const QString& AText, QMessageBox::Icon AIcon);
// Runs AHandler. Whatever it raises ends in the error box and the window goes on: no exception
// may travel through Qt's event loop.
void Guarded(QWidget* AParent, const std::function<void()>& AHandler);

// A police unit's guest record as the operator reads it: one "label：value" line per field the
// response carries from the record, in the response's order. A record that would not go out as
// a response (GenderID not a whole number, a value XML cannot carry) throws as GuestToXml does,
// so that the test action never shows as good a record the hotel would not get.
QString GuestRecordText(const TGuest& AGuest);

// Places AWidget at the designed position and size, made taller when the font needs it.
void Place(QWidget* AWidget, int ALeft, int ATop, int AWidth, int AHeight);
// Places ALabel at its designed position, beside ABuddy: its whole text shows, it ends left of
// ABuddy and is centred on it vertically.
void PlaceLabel(QLabel* ALabel, int ALeft, QWidget* ABuddy);
// Makes a password edit show one "*" per character typed, whatever the style's own mark.
void ShowAsterisks(QLineEdit* AEdit);
