// Values written into the XML responses the host builds by hand.
#pragma once

#include <string>
#include <string_view>

#include "ConvertError.h"

// A text that an XML document cannot carry: bytes that are not UTF-8, or a character XML 1.0 does
// not allow (the C0 controls other than tab, LF and CR, U+FFFE, U+FFFF). The message says which
// and where.
class EXmlTextError : public EConvertError {
public:
  using EConvertError::EConvertError;
};

// Why AText cannot stand in an XML document (the first offending character or byte, and its
// byte offset); empty when it can.
std::string XmlTextProblem(std::string_view AText);

// AText as XML character data: "&", "<" and ">" become "&amp;", "&lt;" and "&gt;"; every other
// byte is kept as it stands. Raises EXmlTextError for a text XmlTextProblem refuses.
std::string XmlCharData(std::string_view AText);

// Appends <AName>AValue</AName> with AValue as character data. Raises EXmlTextError, naming the
// element, for a value XmlTextProblem refuses; AOut is then as it was.
void AppendElement(std::string& AOut, const char* AName, const std::string& AValue);
