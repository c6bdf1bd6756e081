// Fixtures of the console's tests: the host objects in a temp folder with the encoder simulator,
// a driver for the modal dialogs the console opens, and the test registry of the one executable.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HandlerFactory.h"
#include "Q518Doorlock.h"
#include "Q518Simulator.h"
#include "Startup.h"
#include "TestSupport.h"

namespace gui_test {

// ---- Test classes of the executable ----

using TTestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<std::pair<const char*, TTestFactory>>& Registry();

template <class TTest>
bool Register(const char* AName) {
  Registry().emplace_back(AName, [] { return std::unique_ptr<QObject>(new TTest); });
  return true;
}
#define GUI_TEST(Class) [[maybe_unused]] static const bool Class##Registered = gui_test::Register<Class>(#Class)

// ---- The host ----

// Option.ini of a console on an ephemeral port with the simulator's pty as the encoder port and
// "Secret1" as a plain administrator password; AExtra is appended (CR LF lines).
std::string DefaultIni(const std::string& APortName, const std::string& AExtra = {});

// Settings in a temp folder, the record store, the simulator and the Q518 driver installed in
// Doorlock, InterfaceMode 1. No listener: the main window starts its own.
class TConsoleHost {
public:
  // AIni: the whole Option.ini ("{PORT}" stands for the simulator's pty); empty: DefaultIni.
  // ANoFile: no Option.ini at all.
  explicit TConsoleHost(const std::string& AIni = {}, bool ANoFile = false, q518sim::Options ASim = {});
  ~TConsoleHost();
  TConsoleHost(const TConsoleHost&) = delete;
  TConsoleHost& operator=(const TConsoleHost&) = delete;

  // A restart: the host objects made afresh from the files.
  void Reload();
  std::string IniPath() const { return Dir.File("Option.ini"); }
  std::string Ini() const { return velmor_test::ReadFile(IniPath()); }
  // The log's entries, time stamps removed.
  std::vector<std::string> LogEntries() const;
  // Rows of a query on Client.db, columns joined by '|'.
  std::vector<std::string> Rows(const std::string& ASql) const;

  q518sim::Simulator Sim;
  velmor_test::TTempDir Dir;
  std::unique_ptr<THostObjects> Objects;
  // Made for the objects of the moment, after them.
  std::unique_ptr<TQ518Doorlock> Driver;
  std::unique_ptr<THandlerServices> Services;
};

// One door-lock request over loopback; the answer without its NUL ("" for none).
std::string Ask(unsigned short APort, const std::string& ARequest);
inline const char* ReadCardRequest = "<DoorRequest type=\"ReadCard\"><RequestID>7</RequestID></DoorRequest>";
// True when nothing accepts on APort any more.
bool Refused(unsigned short APort);

// ---- Modal dialogs ----

// What one modal window was: a message box's caption, text, icon and OK text, or a dialog's
// object name and caption.
struct TSeen {
  QString Name;  // object name; "QMessageBox" for a box; "unexpected:"/"deadline:" prefixed when not scripted
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QString OkText;
};
QDebug operator<<(QDebug ADebug, const TSeen& ASeen);
// One scripted reply to the next modal window that opens. It must not block: it fills fields
// and queues its click.
using TStep = std::function<void(QWidget*)>;

// Runs AAction and replies to each modal window it opens with the next step. A modal window
// beyond the steps is rejected and recorded as unexpected; after ADeadlineMs every open dialog
// is rejected, so the test cannot hang in exec().
std::vector<TSeen> DriveModals(const std::function<void()>& AAction, std::vector<TStep> ASteps,
                               int ADeadlineMs = 30000);

// Steps.
TStep Password(const QString& AText);                                        // type it, press 确定
TStep CancelDialog();                                                        // press 取消 / reject
TStep PressOk();                                                             // a message box's OK
TStep Click(const char* AButton, std::function<void(QWidget*)> AFill = {});  // fill, then click the button
TStep Then(std::function<void(QWidget*)> ACheck, TStep ANext);               // check the window, then reply
// Saves a picture of the window as $VELMOR_SCREENSHOT_DIR/<AName>.png when that is set.
TStep Grab(const char* AName, TStep ANext);
void GrabWidget(QWidget* AWidget, const char* AName);

// The object names of the scripted windows seen, in order ("QMessageBox" for boxes).
QStringList Names(const std::vector<TSeen>& ASeen);

}  // namespace gui_test
