// The texts of the library's error numbers, in GBK as the callers expect them.
#pragma once

#include <cstdint>
#include <string_view>

namespace crondel {

// The GBK text of an error number; unknown numbers get the text for an unknown error.
std::string_view ErrorText(int32_t errnum);

}  // namespace crondel
