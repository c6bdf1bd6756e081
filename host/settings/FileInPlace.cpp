/*
 * Loops partial writes until the whole buffer reaches the descriptor.
 */
#include "FileInPlace.h"

#include <cerrno>
#include <cstddef>

#include "UniqueFd.h"

bool WriteAll(int AFd, const std::string& AData) {
  std::size_t done = 0;
  while (done < AData.size()) {
    const std::ptrdiff_t n = velmor::WriteSome(AFd, AData.data() + done, AData.size() - done);
    if (n < 0) {
      // Interrupted before writing anything: retried from the same offset.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}
