// The operator's console: the listener's panel, the settings, test, password and About actions,
// and the end of the program guarded by the administrator password.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardCycleWatch.h"

class QAction;
class QCloseEvent;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class TConsoleMemo;
class TStatusLabel;
class TOperatorPanel;
class TInterfaceServer;
class THandlerServices;

class TMainForm final : public QMainWindow {
  Q_OBJECT
public:
  // Titles the window by InterfaceMode and starts the mode's listener. An error on the way (the
  // port in use, say) is kept for ShowCreationError; the window is usable all the same.
  // AServices: what the listener's handlers and the test dialog work with; they outlive the window.
  explicit TMainForm(const THandlerServices& AServices, QWidget* AParent = nullptr);
  // Stops the listener if FormDestroy has not.
  ~TMainForm() override;

  // What went wrong while the window was made; empty when nothing did.
  const QString& CreationError() const { return FCreationError; }
  // Shows CreationError in the error box, when there is one.
  void ShowCreationError();
  // Stops the listener once; an error (a worker that does not finish) is shown in the error box.
  void FormDestroy();

  void StartServer();
  void StopServer();
  // The port the listener accepts on (0 while it does not).
  std::uint16_t ListenerPort() const;

  QMenuBar* MainMenu;
  QToolBar* ToolBar;
  QPlainTextEdit* InfoMemo;
  QStatusBar* StatusBar;
  TStatusLabel* LastCardLabel;     // the last card operation's result
  TStatusLabel* IssuedTodayLabel;  // how many cards were issued today
  TStatusLabel* SharedStoreLabel;  // with a shared record store: whether it can be reached
  TStatusLabel* ListenerLabel;     // whether the listener serves, and on which port, or why not
  TStatusLabel* WarningsLabel;     // the start-up warnings while the settings call for them
  QAction* OptionAction;
  QAction* TestAction;
  QAction* ChangePasswordAction;
  QAction* AboutAction;
  QAction* ExitAction;

protected:
  // FormCloseQuery: every way of closing the window (menu, tool button, close button, Alt+F4)
  // comes here and closes only after the administrator password.
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void FormCreate();
  void CreateActions();
  void OptionActionExecute();
  void TestActionExecute();
  void ChangePasswordActionExecute();
  void AboutActionExecute();
  void ExitActionExecute();
  // The listener's field: "监听中 :8886" while it serves, else why not (AWhy) or that it stopped.
  void ShowListenerState(const std::string& AWhy = {});
  // The warnings' field, from the warnings of the moment.
  void ShowWarnings();

  std::unique_ptr<TConsoleMemo> FMemo;
  // Trouble the log cannot carry shows on the panel while the window lives.
  std::unique_ptr<TOperatorPanel> FOperatorPanel;
  // Declared after the memo: it goes first, with every worker that could still add a line.
  const THandlerServices& FServices;
  std::unique_ptr<TInterfaceServer> FServer;
  // Says at start and at every midnight when today's cards would fall outside the locks' cycle;
  // declared after the panel it writes to, so it stops first.
  std::unique_ptr<TCardCycleWatch> FCardCycleWatch;
  QString FCreationError;
  // The start-up warnings: those of the door-lock settings (looked at again once the settings
  // dialog has saved) and the others, which stay until the next start.
  std::vector<std::string> FSettingsWarnings;
  std::vector<std::string> FOtherWarnings;
  bool FDestroyed = false;
};

// The main window while it exists (the owner of the password dialogs); null otherwise.
extern TMainForm* MainForm;

// The door-lock and member-card test dialogs, each without owner, until closed.
void ShowDoorlockTest(const THandlerServices& AServices);
void ShowMemberTest();
