#include "Console.h"

#include <QApplication>

#include "BaseDoorlock.h"
#include "ConsoleSupport.h"
#include "MainForm.h"

int RunMainForm(int& argc, char** argv, TBaseDoorlock* ADoorlock) {
  QApplication application(argc, argv);
  InstallConsoleTranslations(application);
  if (ADoorlock) Doorlock = ADoorlock;

  TMainForm form;
  form.ShowCreationError();
  form.show();
  application.exec();
  // The window has closed (after the password): the listener stops before anything is freed.
  form.FormDestroy();
  return 0;
}
