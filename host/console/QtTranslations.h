// Qt's own Chinese texts for the Qt programs (the console and Tamsit), so that standard buttons
// read 确定/取消.
#pragma once

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Header-only and inline: velmor_text is linked by programs without Qt, so it compiles no Qt code
// itself; the programs that include this header link Qt on their own.
inline void InstallQtTranslations(QApplication& AApplication) {
  auto* translator = new QTranslator(&AApplication);
  if (translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
  else
    delete translator;
}
