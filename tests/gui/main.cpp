// The console's Qt tests in one program: every registered test class runs, or only the one whose
// name is the first argument (CTest runs one class per test).
#include <QApplication>
#include <QtTest>

#include <cstring>
#include <vector>

#include "ConsoleSupport.h"
#include "GuiSupport.h"
#include "QtTranslations.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  InstallQtTranslations(application);
  const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
  std::vector<char*> args(argv, argv + argc);
  if (only) args.erase(args.begin() + 1);

  int failed = 0;
  bool found = false;
  for (const auto& [name, make] : gui_test::Registry()) {
    if (only && std::strcmp(only, name) != 0) continue;
    found = true;
    const auto test = make();
    failed += QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());
  }
  if (!found) {
    qWarning("no test class %s", only);
    return 1;
  }
  return failed == 0 ? 0 : 1;
}
