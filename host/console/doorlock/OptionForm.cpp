#include "OptionForm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "ConsoleSupport.h"
#include "Consts.h"
#include "DoorlockMessageHandler.h"
#include "Option.h"

namespace {

// "ttyUSB10" sorts after "ttyUSB9": by kind, then by the number that ends the name.
std::tuple<std::string, long, std::string> NaturalKey(const std::string& AName) {
  std::size_t digits = AName.size();
  while (digits > 0 && AName[digits - 1] >= '0' && AName[digits - 1] <= '9') --digits;
  const std::string number = AName.substr(digits);
  const long value = number.empty() || number.size() > 9 ? -1 : std::stol(number);
  return {AName.substr(0, digits), value, AName};
}

bool IsSerialDeviceName(const std::string& AName) {
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"})
    if (AName.rfind(prefix, 0) == 0) return true;
  return false;
}

constexpr int ComNames = 8;

// The COM name that stands for the device ttyS<n>, or "" when none of the listed ones does
// (COMn is ttyS(n-1)).
std::string ComNameOf(const std::string& ADeviceName) {
  for (int i = 1; i <= ComNames; ++i)
    if (ADeviceName == "ttyS" + std::to_string(i - 1)) return "COM" + std::to_string(i);
  return {};
}

}  // namespace

std::vector<std::string> PortNameChoices(const std::string& ADevFolder) {
  std::vector<std::string> choices;
  for (int i = 1; i <= ComNames; ++i) choices.push_back("COM" + std::to_string(i));

  std::vector<std::string> devices;
  std::error_code error;
  for (std::filesystem::directory_iterator it(ADevFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (IsSerialDeviceName(name) && ComNameOf(name).empty()) devices.push_back(name);
  }
  std::sort(devices.begin(), devices.end(),
            [](const std::string& a, const std::string& b) { return NaturalKey(a) < NaturalKey(b); });
  const std::string folder = ADevFolder.empty() || ADevFolder.back() == '/' ? ADevFolder : ADevFolder + "/";
  for (const std::string& device : devices) choices.push_back(folder + device);
  return choices;
}

TOptionForm::TOptionForm(QWidget* AParent) : QDialog(AParent) {
  setObjectName("OptionForm");
  setWindowTitle(Utf8(Consts::OptionFormCaption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  Label1 = new QLabel(Utf8(Consts::PortNameLabel), this);
  Label1->setObjectName("Label1");
  PortNameCmb = new QComboBox(this);
  PortNameCmb->setObjectName("PortNameCmb");
  PortNameCmb->setEditable(true);
  PortNameCmb->setInsertPolicy(QComboBox::NoInsert);
  // What is typed is the port, exactly: no completion into a listed name it begins (the
  // simulator's link beside a longer one, /dev/ttyUSB1 beside /dev/ttyUSB10).
  PortNameCmb->setCompleter(nullptr);
  PortNameCmb->setMinimumWidth(160);
  for (const std::string& choice : PortNameChoices()) PortNameCmb->addItem(Utf8(choice));
  Label3 = new QLabel(Utf8(Consts::AgentNumLabel), this);
  Label3->setObjectName("Label3");
  AgentNumEdit = new QLineEdit(this);
  AgentNumEdit->setObjectName("AgentNumEdit");
  OKBtn = new QPushButton(Utf8(Consts::ModifyButton), this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(Utf8(Consts::CancelButton), this);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setAutoDefault(false);

  auto* fields = new QGridLayout;
  fields->addWidget(Label1, 0, 0);
  fields->addWidget(PortNameCmb, 0, 1);
  fields->addWidget(Label3, 1, 0);
  fields->addWidget(AgentNumEdit, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(16);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(OKBtn, &QPushButton::clicked, this, [this] { Guarded(this, [this] { OKBtnClick(); }); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  FormCreate();
}

void TOptionForm::FormCreate() {
  const std::string stored = Option->PortName();
  // /dev/ttyS0 to /dev/ttyS7 are listed under their COM names only.
  const std::string comName = stored.rfind("/dev/", 0) == 0 ? ComNameOf(stored.substr(5)) : std::string();
  const QString shown = Utf8(comName.empty() ? stored : comName);
  int index = PortNameCmb->findText(shown, Qt::MatchFixedString);
  // A port of its own (the simulator's link, a device that was unplugged) joins the list as it
  // is written, so that saving without a change keeps it.
  if (index < 0 && !shown.isEmpty()) {
    PortNameCmb->addItem(shown);
    index = PortNameCmb->count() - 1;
  }
  PortNameCmb->setCurrentIndex(-1);
  PortNameCmb->setCurrentIndex(index);
  if (index < 0) PortNameCmb->setEditText(QString());
  AgentNumEdit->setText(Utf8(Option->AgentNum()));
}

void TOptionForm::OKBtnClick() {
  {
    // Between two card calls of the first encoder, never during one: the calls of its requests
    // and of the test dialog hold its turn for their whole work.
    const auto turn = FirstEncoderTurns().Take(std::nullopt);
    Option->SetCardSettings(ToUtf8(PortNameCmb->currentText()), ToUtf8(AgentNumEdit->text()));
  }
  Option->Save();
  ShowMessage(this, Utf8(Consts::RestartAfterOptions), QMessageBox::Information);
  accept();
}
