/*
 * Recognises PostgreSQL URIs by their scheme prefix and masks the passwords in a URI before it is
 * shown.
 */
#include "DatabaseUri.h"

#include <algorithm>

bool IsPostgresUri(const std::string& ADatabase) {
  return ADatabase.rfind("postgresql://", 0) == 0 || ADatabase.rfind("postgres://", 0) == 0;
}

std::string RedactedDatabaseUri(const std::string& AUri) {
  std::string text = AUri;
  const std::size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    // The authority ends at the first '/' or '?' after the scheme. When neither is present, both
    // finds return npos and so does their minimum.
    const std::size_t end = std::min(text.find('/', start), text.find('?', start));
    const std::size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    // An '@' counts only inside the authority.
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = text.find(':', start);
      if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // A password given as a parameter: ?password=... or &password=...
  for (std::size_t pos = text.find("password="); pos != std::string::npos; pos = text.find("password=", pos + 1)) {
    // Only a whole parameter name counts: one after '?', '&' or a space, as in key=value strings.
    // "mypassword=" is skipped.
    if (pos > 0 && text[pos - 1] != '?' && text[pos - 1] != '&' && text[pos - 1] != ' ') continue;
    const std::size_t value = pos + 9;
    const std::size_t end = text.find_first_of("& ", value);
    // The value runs to the next '&' or space, or to the end. An empty value also becomes "***".
    text.replace(value, (end == std::string::npos ? text.size() : end) - value, "***");
  }
  return text;
}
