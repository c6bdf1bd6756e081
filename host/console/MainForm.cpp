/*
 * Builds the operator console's main window and runs it from start to end. The constructor makes
 * the actions, menus, tool bar, memo and status fields, then FormCreate gathers the door-lock
 * warnings and starts the listener, keeping any start error for ShowCreationError. Every action
 * but Exit runs under Guarded, so an exception ends in the error box and not in Qt's event loop.
 * Closing passes through closeEvent and the administrator password. FormDestroy or the destructor
 * stops the listener once, with FDestroyed shared between them. StartServer and StopServer start
 * and stop the further encoders alongside the first listener.
 */
#include "MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <exception>

#include "AboutForm.h"
#include "BaseDoorlock.h"
#include "ChangePasswordForm.h"
#include "CheckPasswordForm.h"
#include "ConsoleMemo.h"
#include "ConsoleSupport.h"
#include "Consts.h"
#include "DoorlockTestForm.h"
#include "Encoders.h"
#include "Globals.h"
#include "HandlerFactory.h"
#include "InterfaceServer.h"
#include "MemberTestForm.h"
#include "MemberUnit.h"
#include "OperatorNotice.h"
#include "OptionForm.h"
#include "PoliceMessageHandler.h"
#include "PoliceUnit.h"
#include "Q518Doorlock.h"
#include "RecordStore.h"
#include "StatusLabel.h"
#include "SysOption.h"
#include "Text.h"

// Set by the constructor and cleared by the destructor only while it still points at this window;
// the door-lock options callback reads it when it runs.
TMainForm* MainForm = nullptr;

namespace {

// A menu entry bound to an action: it shows the action's caption and image and runs it.
QAction* MenuItem(QMenu* AMenu, const char* AName, QAction* AAction) {
  // The entry is a separate action that forwards its trigger to AAction, so menu entry and tool
  // button run one handler; caption and icon are taken once, when the entry is made.
  auto* item = AMenu->addAction(AAction->icon(), AAction->text());
  item->setObjectName(AName);
  QObject::connect(item, &QAction::triggered, AAction, &QAction::trigger);
  return item;
}

QToolButton* ToolButton(QToolBar* ABar, const char* AName, QAction* AAction) {
  ABar->addAction(AAction);
  auto* button = qobject_cast<QToolButton*>(ABar->widgetForAction(AAction));
  button->setObjectName(AName);
  button->setAutoRaise(true);
  return button;
}

// A gap of 8 pixels between groups of tool buttons.
void ToolSeparator(QToolBar* ABar) {
  auto* gap = new QWidget(ABar);
  gap->setFixedWidth(8);
  ABar->addWidget(gap);
}

}  // namespace

TMainForm::TMainForm(const THandlerServices& AServices, QWidget* AParent) : QMainWindow(AParent), FServices(AServices) {
  setObjectName("MainForm");
  // Set before the rest is built, so the password dialogs and the door-lock options dialog have
  // their owner already during FormCreate.
  MainForm = this;
  CreateActions();

  MainMenu = menuBar();
  MainMenu->setObjectName("MainMenu");
  QMenu* fileMenu = MainMenu->addMenu(Utf8(Consts::FileMenu));
  fileMenu->setObjectName("FileMenu");
  MenuItem(fileMenu, "ExitMenuItem", ExitAction);
  QMenu* toolsMenu = MainMenu->addMenu(Utf8(Consts::ToolsMenu));
  toolsMenu->setObjectName("ToolsMenu");
  MenuItem(toolsMenu, "OptionMenuItem", OptionAction);
  MenuItem(toolsMenu, "T1", TestAction);
  toolsMenu->addSeparator()->setObjectName("N1");
  MenuItem(toolsMenu, "ChangePasswordMenuItem", ChangePasswordAction);
  QMenu* helpMenu = MainMenu->addMenu(Utf8(Consts::HelpMenu));
  helpMenu->setObjectName("HelpMenu");
  MenuItem(helpMenu, "AboutMenuItem", AboutAction);

  // Fixed in place and icons only: the captions show as the tooltips CreateActions gives each
  // action.
  ToolBar = addToolBar(QStringLiteral("ToolBar"));
  ToolBar->setObjectName("ToolBar");
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setIconSize(QSize(16, 16));
  ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  ToolButton(ToolBar, "OptionButton", OptionAction);
  ToolButton(ToolBar, "ChangePasswordButton", ChangePasswordAction);
  ToolSeparator(ToolBar);
  ToolButton(ToolBar, "HelpButton", AboutAction);
  ToolSeparator(ToolBar);
  ToolButton(ToolBar, "ExitButton", ExitAction);

  InfoMemo = new QPlainTextEdit(this);
  InfoMemo->setObjectName("InfoMemo");
  InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setCentralWidget(InfoMemo);

  StatusBar = statusBar();
  StatusBar->setObjectName("StatusBar");
  StatusBar->setFixedHeight(21);
  StatusBar->setSizeGripEnabled(false);
  // Whether the listener serves, then the last card operation and the cards issued today (kept up
  // to date by the panel's memo), the start-up warnings and the store's state. A field too narrow
  // for its text shows it cut with "…" and whole in its tooltip.
  const auto field = [this](const char* AName) {
    auto* label = new TStatusLabel(StatusBar);
    label->setObjectName(AName);
    return label;
  };
  ListenerLabel = field("ListenerLabel");
  LastCardLabel = field("LastCardLabel");
  IssuedTodayLabel = field("IssuedTodayLabel");
  WarningsLabel = field("WarningsLabel");
  WarningsLabel->setStyleSheet("color: #c00000");
  StatusBar->addWidget(ListenerLabel);
  // Stretch factor 1: the last-card field takes the width left between the listener field and the
  // permanent fields on the right.
  StatusBar->addWidget(LastCardLabel, 1);
  StatusBar->addPermanentWidget(WarningsLabel);
  StatusBar->addPermanentWidget(IssuedTodayLabel);
  // Only what belongs to the mode: the card count is the door-lock interface's, and the police
  // interface makes no card operations.
  IssuedTodayLabel->setVisible(InterfaceMode == TInterfaceMode::Door);
  LastCardLabel->setVisible(InterfaceMode != TInterfaceMode::Police);
  WarningsLabel->setVisible(false);
  // The record store's state (whether the shared store is reached, how many records wait), looked
  // at every second; hidden when there is nothing to say.
  SharedStoreLabel = field("SharedStoreLabel");
  StatusBar->addPermanentWidget(SharedStoreLabel);
  const auto showStoreState = [this] {
    // With no store the state text is empty and the field is hidden.
    const TRecordStore* store = FServices.Doorlock().Store;
    const std::string state = store ? store->StateText() : "";
    SharedStoreLabel->SetFullText(QString::fromStdString(state));
    SharedStoreLabel->setVisible(!state.empty());
  };
  // Run once now, so the field is right before the timer's first tick.
  showStoreState();
  auto* storeTimer = new QTimer(this);
  connect(storeTimer, &QTimer::timeout, this, showStoreState);
  storeTimer->start(1000);

  resize(873, 500);
  // Centred on the primary screen's available area; with no primary screen the window keeps its
  // default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // The options dialog of the door-lock driver belongs to the console.
  TQ518Doorlock::SetOptionsDialog([] {
    // Reads MainForm when the dialog is asked for; the destructor clears this callback before it
    // clears MainForm.
    TOptionForm form(MainForm);
    form.exec();
  });

  // The memo writes into InfoMemo and the two card fields, and the panel reports through the memo,
  // so the memo is made first; FormCreate needs both.
  FMemo = std::make_unique<TConsoleMemo>(InfoMemo, LastCardLabel, IssuedTodayLabel);
  FOperatorPanel = std::make_unique<TOperatorPanel>(*FMemo);
  FormCreate();
}

TMainForm::~TMainForm() {
  // When FormDestroy has already stopped the listener, it is not stopped again; anything raised
  // here is swallowed, as a destructor must not throw.
  if (!FDestroyed) {
    FDestroyed = true;
    try {
      StopServer();
    } catch (...) {
      // Going away regardless; the server's destructor still waits for its workers.
    }
  }
  FServer.reset();
  TQ518Doorlock::SetOptionsDialog(nullptr);
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::CreateActions() {
  QStyle* look = style();
  auto action = [this](const char* AName, const char* ACaption, const QIcon& AIcon) {
    auto* created = new QAction(AIcon, Utf8(ACaption), this);
    created->setObjectName(AName);
    // The tooltip is the caption with its mnemonic marks removed.
    created->setToolTip(Utf8(ACaption).remove('&'));
    return created;
  };
  OptionAction =
      action("OptionAction", Consts::OptionActionCaption, look->standardIcon(QStyle::SP_FileDialogDetailedView));
  // No icon: this action is put only in the Tools menu, not on the tool bar.
  TestAction = action("TestAction", Consts::TestActionCaption, QIcon());
  ChangePasswordAction = action("ChangePasswordAction", Consts::ChangePasswordActionCaption,
                                look->standardIcon(QStyle::SP_DialogApplyButton));
  AboutAction = action("AboutAction", Consts::AboutActionCaption, look->standardIcon(QStyle::SP_MessageBoxQuestion));
  ExitAction = action("ExitAction", Consts::ExitActionCaption, look->standardIcon(QStyle::SP_DialogCloseButton));

  connect(OptionAction, &QAction::triggered, this, [this] { Guarded(this, [this] { OptionActionExecute(); }); });
  connect(TestAction, &QAction::triggered, this, [this] { Guarded(this, [this] { TestActionExecute(); }); });
  connect(ChangePasswordAction, &QAction::triggered, this,
          [this] { Guarded(this, [this] { ChangePasswordActionExecute(); }); });
  connect(AboutAction, &QAction::triggered, this, [this] { Guarded(this, [this] { AboutActionExecute(); }); });
  // Not guarded here: close() leads to closeEvent, which guards its own password check.
  connect(ExitAction, &QAction::triggered, this, [this] { ExitActionExecute(); });
}

void TMainForm::FormCreate() {
  // Date and time texts have one fixed form throughout the host (DateTime.h); nothing to set here.
  const QString title = TitleOfMode(InterfaceMode);
  setWindowTitle(title);
  // Door-lock warnings only in the door mode with a driver; the settings warnings are kept apart
  // from the others so OptionActionExecute can replace just them.
  if (InterfaceMode == TInterfaceMode::Door && Doorlock) {
    FSettingsWarnings = WarnOfUnusableDoorlockSettings(*Option, *FMemo);
    if (TMoreEncoders* const more = FServices.MoreEncoders())
      if (std::string warning = more->Warn(*FMemo); !warning.empty()) FOtherWarnings.push_back(std::move(warning));
    FCardCycleWatch = std::make_unique<TCardCycleWatch>(*Option);
    // The card-cycle warning is looked for only when the options give a card year base, and is
    // judged against the present time.
    if (const auto base = Option->CardYearBase())
      if (std::string warning = Q518::CardCycleWarning(*base, Now()); !warning.empty())
        FOtherWarnings.push_back(std::move(warning));
  }
  ShowWarnings();
  // The record store's state at start, when there is one to tell (the shared store away, records
  // waiting from an earlier run).
  if (InterfaceMode == TInterfaceMode::Door)
    if (const TRecordStore* store = FServices.Doorlock().Store)
      if (const std::string state = store->StateText(); !state.empty()) FMemo->AddLine(state);
  try {
    // A start failure is kept in FCreationError, added to the memo as an alert and shown in the
    // listener field; the constructor still returns normally and the window stays usable.
    StartServer();
  } catch (const std::exception& e) {
    FCreationError = Utf8(e.what());
    FMemo->AddAlert(e.what());
    ShowListenerState(e.what());
  }
}

void TMainForm::ShowListenerState(const std::string& AWhy) {
  TStatusLabel* const label = ListenerLabel;
  // Serving only when a server exists and reports itself active. Otherwise an empty AWhy gives the
  // stopped text, and any other gives the down text followed by AWhy; both show in red.
  const bool serving = FServer && FServer->Active();
  if (serving)
    label->SetFullText(Utf8(Consts::ListenerServing) + QString::number(FServer->Port()));
  else
    label->SetFullText(Utf8(AWhy.empty() ? std::string(Consts::ListenerStopped) : Consts::ListenerDown + AWhy));
  label->setStyleSheet(serving ? QString() : QStringLiteral("color: #c00000"));
}

void TMainForm::ShowWarnings() {
  // Settings warnings first, then the others. The field shows only their count through the
  // StartupWarnings text, and the tooltip lists one warning per line; two warnings give the count
  // "2" and a two-line tooltip.
  std::vector<std::string> all = FSettingsWarnings;
  all.insert(all.end(), FOtherWarnings.begin(), FOtherWarnings.end());
  TStatusLabel* const label = WarningsLabel;
  label->setVisible(!all.empty());
  if (all.empty()) return;
  QString list;
  // A newline goes only between warnings, none before the first.
  for (const auto& warning : all) list += (list.isEmpty() ? "" : "\n") + Utf8(warning);
  label->setText(Utf8(FormatText(Consts::StartupWarnings, std::to_string(all.size()))));
  label->setToolTip(list);
}

void TMainForm::ShowCreationError() {
  // While the window is not visible, the box gets no parent.
  if (!FCreationError.isEmpty()) ShowException(isVisible() ? this : nullptr, FCreationError);
}

void TMainForm::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  // No parent for the error box: the window may be going away.
  Guarded(nullptr, [this] { StopServer(); });
}

void TMainForm::StartServer() {
  // The server is made on the first start only and reused afterwards.
  if (!FServer) FServer = std::make_unique<TInterfaceServer>(*FMemo, *SysOption, FServices.Factory());
  // The further encoders serve whether or not the first one's listener could start.
  TMoreEncoders* const more = FServices.MoreEncoders();
  // If the first listener fails to start, the further encoders are still started before the error
  // goes on; on success they start after it.
  try {
    FServer->StartServer();
  } catch (...) {
    if (more) more->Start(*FMemo);
    throw;
  }
  if (more) more->Start(*FMemo);
  // Reached only on success; on failure the caller shows the reason in the listener field.
  ShowListenerState();
}

void TMainForm::StopServer() {
  // An error from the further encoders is held until the first listener is stopped and its field
  // updated, then raised again.
  std::exception_ptr failure;
  if (TMoreEncoders* const more = FServices.MoreEncoders()) {
    try {
      more->Stop();
    } catch (...) {
      failure = std::current_exception();  // the first encoder's listener stops all the same
    }
  }
  if (FServer) FServer->StopServer();
  ShowListenerState();
  if (failure) std::rethrow_exception(failure);
}

// Also 0 before any server has been made.
std::uint16_t TMainForm::ListenerPort() const { return FServer ? FServer->Port() : 0; }

void TMainForm::closeEvent(QCloseEvent* AEvent) {
  // Starts false, so an exception in the password check, shown in the error box, leaves the window
  // open.
  bool canClose = false;
  Guarded(this, [&] { canClose = CheckAdminPassword(); });
  if (canClose)
    AEvent->accept();
  else
    AEvent->ignore();
}

void TMainForm::OptionActionExecute() {
  if (!CheckAdminPassword()) return;
  if (InterfaceMode == TInterfaceMode::Door && Doorlock) {
    Doorlock->ShowOptions();
    // Settings fixed in the dialog no longer call for their warnings.
    FSettingsWarnings = DoorlockSettingsWarnings(*Option);
    ShowWarnings();
  } else if (InterfaceMode == TInterfaceMode::Police && PoliceUnit)
    PoliceUnit->ShowOptions();
  else if (InterfaceMode == TInterfaceMode::Member && MemberUnit)
    MemberUnit->ShowOptions();
}

void TMainForm::TestActionExecute() {
  if (InterfaceMode == TInterfaceMode::Door && Doorlock) {
    ShowDoorlockTest(FServices);
  } else if (InterfaceMode == TInterfaceMode::Police && PoliceUnit) {
    TGuest guest;
    // With no guest record, a fixed text is shown. GuestRecordText throws for a record that would
    // not go out, and Guarded then shows the error box instead of the record.
    const QString text = PoliceUnit->GetGuest(guest) ? GuestRecordText(guest) : Utf8(Consts::NoGuestRecord);
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, this);
    box.setObjectName("GuestBox");
    // Plain text, so the record's values are shown as they are and are not read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  } else if (InterfaceMode == TInterfaceMode::Member && MemberUnit) {
    ShowMemberTest();
  }
}

void TMainForm::ChangePasswordActionExecute() {
  // The password is changed only after the administrator password checks.
  if (CheckAdminPassword()) ChangeAdminPassword();
}

void TMainForm::AboutActionExecute() { ShowAbout(); }

void TMainForm::ExitActionExecute() { close(); }

// Modal and without owner: exec returns only once the dialog is closed.
void ShowDoorlockTest(const THandlerServices& AServices) {
  TDoorlockTestForm form(AServices.Doorlock());
  form.exec();
}

void ShowMemberTest() {
  TMemberTestForm form;
  form.exec();
}
