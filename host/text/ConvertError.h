// The conversion error of the host and its helpers: a text that does not read as a number or date.
#pragma once

#include <stdexcept>

// The message names the text that could not be converted.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
