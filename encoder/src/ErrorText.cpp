#include "ErrorText.h"

#include <iterator>

namespace crondel {

namespace {

// GBK bytes, written out so that the source file itself stays plain ASCII.
constexpr std::string_view kTexts[] = {
    "\xCE\xDE\xB4\xED\xCE\xF3",                          // 0: 无错误
    "\xCE\xDE\xD0\xA7\xB2\xCE\xCA\xFD",                  // 1: 无效参数
    "\xB4\xF2\xBF\xAA\xB4\xAE\xBF\xDA\xB4\xED\xCE\xF3",  // 2: 打开串口错误
    "\xCE\xDE\xBF\xA8\xBB\xF2\xD5\xDF\xB7\xC7\xB1\xBE\xCF\xB5\xCD\xB3\xB6\xC1\xBF\xA8\xC6\xF7",  // 3:
                                                                                                 // 无卡或者非本系统读卡器
    "\xCE\xDE\xBF\xA8\xBB\xF2\xD5\xDF\xB7\xC7\xB1\xBE\xCF\xB5\xCD\xB3\xB6\xC1\xBF\xA8\xC6\xF7",  // 4:
                                                                                                 // 无卡或者非本系统读卡器
    "\xBF\xA8\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3",  // 5: 卡数据格式错误
    "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3",                          // 6: 密码错误
    "\xCE\xDE\xBF\xA8",                                          // 7: 无卡
};
constexpr std::string_view kUnknown = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3";  // 未知错误

}  // namespace

std::string_view ErrorText(int32_t errnum) {
  if (errnum < 0 || errnum >= static_cast<int32_t>(std::size(kTexts))) return kUnknown;
  return kTexts[errnum];
}

}  // namespace crondel
