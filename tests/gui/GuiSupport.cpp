/*
 * Supports the GUI tests: a registry of test factories, a default ini text, a console host that
 * writes the ini, creates the record database and builds the objects, driver and services, helpers
 * that talk to a TCP port, and DriveModals, which answers the modal windows an action opens.
 * DriveModals polls every 5 ms for the active modal window, records it as a TSeen and hands it to
 * the next step. The steps queue their clicks, so each reply runs once the window's own event loop
 * is running again. Windows beyond the steps are rejected and marked "unexpected:", and a deadline
 * rejects any dialog still showing.
 */
#include "GuiSupport.h"

#include <QAbstractButton>
#include <QDebug>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include "BaseDoorlock.h"
#include "CodePage.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "HostFiles.h"
#include "LogFile.h"
#include "MemberUnit.h"
#include "PoliceUnit.h"

namespace gui_test {

// The function-local static is built on its first call, so it exists whenever it is first reached,
// whatever the order of static initialization.
std::vector<std::pair<const char*, TTestFactory>>& Registry() {
  static std::vector<std::pair<const char*, TTestFactory>> registry;
  return registry;
}

// AExtra follows AgentNum, so its keys belong to [DoorlockOption] unless it opens a section of its
// own.
std::string DefaultIni(const std::string& APortName, const std::string& AExtra) {
  return "[SysOption]\r\nDoorlockPortNo=0\r\nPolicePortNo=0\r\nMemberPortNo=0\r\nPassword=Secret1\r\n"
         "[DoorlockOption]\r\nPortName=" +
         APortName + "\r\nAgentNum=258\r\n" + AExtra;
}

// With an empty AIni the default is used with the simulator's device path; otherwise only the
// first "{PORT}" (6 characters) is replaced by it. With ANoFile set, no ini is written.
TConsoleHost::TConsoleHost(const std::string& AIni, bool ANoFile, q518sim::Options ASim) : Sim(std::move(ASim)) {
  if (!ANoFile) {
    std::string ini = AIni.empty() ? DefaultIni(Sim.devicePath()) : AIni;
    if (const auto at = ini.find("{PORT}"); at != std::string::npos) ini.replace(at, 6, Sim.devicePath());
    velmor_test::WriteFile(IniPath(), ini);
  }
  CreateRecordDatabase(Dir.File("Client.db"));
  InterfaceMode = TInterfaceMode::Door;
  Reload();
}

TConsoleHost::~TConsoleHost() {
  // The global Doorlock is cleared first so it never points at a driver being destroyed; services
  // go before the driver and objects they were built from.
  Doorlock = nullptr;
  InterfaceMode = TInterfaceMode::None;
  Services.reset();
  Driver.reset();
  Objects.reset();
}

void TConsoleHost::Reload() {
  // The same teardown order as the destructor, then the objects, the driver and the services are
  // rebuilt in the order each needs the one before.
  Doorlock = nullptr;
  Services.reset();
  Driver.reset();
  Objects.reset();
  Objects = std::make_unique<THostObjects>(Dir.Path());
  Driver = std::make_unique<TQ518Doorlock>(Objects->DoorlockSettings());
  Doorlock = Driver.get();
  Services =
      std::make_unique<THandlerServices>(Objects->Settings(), Driver.get(), Objects->Store(), PoliceUnit, MemberUnit);
}

std::vector<std::string> TConsoleHost::LogEntries() const { return velmor_test::ReadLogEntries(LogFile->FileName()); }

std::vector<std::string> TConsoleHost::Rows(const std::string& ASql) const {
  return velmor_test::QueryRows(Dir.File("Client.db"), ASql);
}

// The request is sent with a terminating NUL, and one trailing NUL is stripped from the answer.
std::string Ask(unsigned short APort, const std::string& ARequest) {
  velmor_test::TTestClient client(APort);
  client.Send(ARequest + '\0');
  std::string answer = client.ReadAll();
  if (!answer.empty() && answer.back() == '\0') answer.pop_back();
  return answer;
}

// True only when connecting throws std::runtime_error; any other exception propagates.
bool Refused(unsigned short APort) {
  try {
    velmor_test::TTestClient client(APort);
    return false;
  } catch (const std::runtime_error&) {
    return true;
  }
}

QDebug operator<<(QDebug ADebug, const TSeen& ASeen) {
  QDebugStateSaver saver(ADebug);
  ADebug.nospace() << ASeen.Name << " [" << ASeen.Title << "] " << ASeen.Text;
  return ADebug;
}

namespace {

// Queued, so the click runs after the poll slot returns, inside the modal window's own exec loop.
void QueueClick(QAbstractButton* AButton) {
  if (AButton) QMetaObject::invokeMethod(AButton, &QAbstractButton::click, Qt::QueuedConnection);
}

void QueueReject(QWidget* AWindow) {
  if (auto* dialog = qobject_cast<QDialog*>(AWindow))
    QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
  else
    QMetaObject::invokeMethod(AWindow, &QWidget::close, Qt::QueuedConnection);
}

// Only a message box yields text, icon and the OK button's label; any other window gives its
// object name and title.
TSeen Describe(QWidget* AWindow) {
  if (auto* box = qobject_cast<QMessageBox*>(AWindow)) {
    const QAbstractButton* ok = box->button(QMessageBox::Ok);
    return {"QMessageBox", box->windowTitle(), box->text(), box->icon(), ok ? ok->text() : QString()};
  }
  return {AWindow->objectName(), AWindow->windowTitle(), {}, QMessageBox::NoIcon, {}};
}

}  // namespace

std::vector<TSeen> DriveModals(const std::function<void()>& AAction, std::vector<TStep> ASteps, int ADeadlineMs) {
  std::vector<TSeen> seen;
  std::size_t next = 0;
  QPointer<QWidget> replied;  // the window last replied to, until it is destroyed or another opens
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // A window that was replied to and has closed is still unwinding its exec(): until it is
    // gone, the window under it may show as modal for a moment without having come back.
    if (replied && !replied->isVisible()) return;
    QWidget* modal = QApplication::activeModalWidget();
    // A window already answered is skipped, so each window reaches one step only.
    if (!modal || modal == replied.data()) return;
    replied = modal;
    TSeen what = Describe(modal);
    if (next < ASteps.size()) {
      seen.push_back(what);
      ASteps[next++](modal);
    } else {
      what.Name = "unexpected:" + what.Name;
      seen.push_back(what);
      QueueReject(modal);
    }
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  // Unlike the poll, this rejects each visible top-level dialog directly and records it as
  // "deadline:".
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) {
        seen.push_back({"deadline:" + dialog->objectName(), dialog->windowTitle(), {}, QMessageBox::NoIcon, {}});
        dialog->reject();
      }
  });
  poll.start();
  deadline.start(ADeadlineMs);
  // The timers fire inside the modal loops AAction enters; they are stopped when this function
  // returns.
  AAction();
  return seen;
}

TStep Password(const QString& AText) {
  return [AText](QWidget* AWindow) {
    auto* edit = AWindow->findChild<QLineEdit*>("edtPswd");
    if (edit) edit->setText(AText);
    QueueClick(AWindow->findChild<QAbstractButton*>("btnOK"));
  };
}

TStep CancelDialog() {
  return [](QWidget* AWindow) {
    if (auto* cancel = AWindow->findChild<QAbstractButton*>("btnCancel"))
      QueueClick(cancel);
    else if (auto* other = AWindow->findChild<QAbstractButton*>("CancelBtn"))
      QueueClick(other);
    else
      QueueReject(AWindow);
  };
}

TStep PressOk() {
  return [](QWidget* AWindow) {
    if (auto* box = qobject_cast<QMessageBox*>(AWindow))
      QueueClick(box->button(QMessageBox::Ok));
    else
      QueueReject(AWindow);
  };
}

TStep Click(const char* AButton, std::function<void(QWidget*)> AFill) {
  return [AButton, AFill](QWidget* AWindow) {
    // AFill runs before the button is looked up; if the button is missing, the window is rejected.
    if (AFill) AFill(AWindow);
    auto* button = AWindow->findChild<QAbstractButton*>(AButton);
    if (button)
      QueueClick(button);
    else
      QueueReject(AWindow);
  };
}

TStep Then(std::function<void(QWidget*)> ACheck, TStep ANext) {
  return [ACheck, ANext](QWidget* AWindow) {
    ACheck(AWindow);
    ANext(AWindow);
  };
}

void GrabWidget(QWidget* AWidget, const char* AName) {
  const QString dir = qEnvironmentVariable("VELMOR_SCREENSHOT_DIR");
  // A screenshot is saved only when VELMOR_SCREENSHOT_DIR is set.
  if (!dir.isEmpty()) AWidget->grab().save(dir + "/" + AName + ".png");
}

TStep Grab(const char* AName, TStep ANext) {
  return [AName, ANext](QWidget* AWindow) {
    GrabWidget(AWindow, AName);
    ANext(AWindow);
  };
}

QStringList Names(const std::vector<TSeen>& ASeen) {
  QStringList names;
  for (const TSeen& seen : ASeen) names << seen.Name;
  return names;
}

}  // namespace gui_test
