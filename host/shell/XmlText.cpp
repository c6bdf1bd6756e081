/*
 * Escapes text for XML element content and wraps it in a named element; AName itself is inserted
 * as given.
 */
#include "XmlText.h"

std::string XmlCharData(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (const char c : AText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void AppendElement(std::string& AOut, const char* AName, const std::string& AValue) {
  AOut += '<';
  AOut += AName;
  AOut += '>';
  AOut += XmlCharData(AValue);
  AOut += "</";
  AOut += AName;
  AOut += '>';
}
