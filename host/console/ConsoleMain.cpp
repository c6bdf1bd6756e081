#include "Console.h"

#include <QApplication>

#include "BaseDoorlock.h"
#include "ConsoleSupport.h"
#include "MainForm.h"
#include "QtTranslations.h"

int RunMainForm(int& argc, char** argv, TBaseDoorlock* ADoorlock, const THandlerServices& AServices) {
  QApplication application(argc, argv);
  InstallQtTranslations(application);
  if (ADoorlock) Doorlock = ADoorlock;

  TMainForm form(AServices);
  form.ShowCreationError();
  form.show();
  application.exec();
  // The window has closed (after the password): the listener stops before anything is freed.
  form.FormDestroy();
  return 0;
}
