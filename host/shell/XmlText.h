// Values written into the XML responses the host builds by hand.
#pragma once

#include <string>
#include <string_view>

// AText as XML character data: "&", "<" and ">" become "&amp;", "&lt;" and "&gt;"; every other
// byte is kept as it stands.
std::string XmlCharData(std::string_view AText);

// Appends <AName>AValue</AName> with AValue as character data.
void AppendElement(std::string& AOut, const char* AName, const std::string& AValue);
