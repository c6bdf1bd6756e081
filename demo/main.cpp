// Tamsit: try the card encoder by hand, without the interface host.
#include <QApplication>

#include <iostream>
#include <string_view>

#include "Form1.h"
#include "QtTranslations.h"

int main(int argc, char* argv[]) {
  // Read before Qt starts: the version and the help need no display.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--version") {
      std::cout << "tamsit " << TAMSIT_VERSION << std::endl;
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      std::cout << "Tamsit: read, write and erase a guest card on the card encoder by hand, through libcrondel.\n"
                   "Usage: tamsit [Qt's options]\n\n"
                   "Options:\n"
                   "  -h,--help    Print this help and exit\n"
                   "  --version    Print the program's name and version, and exit\n";
      return 0;
    }
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tamsit");
  InstallQtTranslations(application);
  TForm1 form;
  form.show();
  return QApplication::exec();
}
