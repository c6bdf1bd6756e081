// Texts of the card-encoder library come as GBK bytes; the window shows UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tamsit {

// GBK bytes → UTF-8. A byte that does not start a GBK character becomes "?"; the rest is kept.
std::string GbkToUtf8(std::string_view AGbk);

} // namespace tamsit
