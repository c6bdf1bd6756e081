// Tamsit: try the card encoder by hand, without the interface host.
#include <QApplication>

#include "Form1.h"
#include "QtTranslations.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tamsit");
  InstallQtTranslations(application);
  TForm1 form;
  form.show();
  return QApplication::exec();
}
