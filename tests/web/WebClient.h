// The web console as a browser meets it over HTTP: the form token of a page, a cookie that an
// answer sets, and a login with the administrator password.
#pragma once

#include <httplib.h>

#include <regex>
#include <string>

namespace velmor_test {

// The token of the first form of a page.
inline std::string FormToken(const std::string& AHtml) {
  static const std::regex token("name=\"token\" value=\"([0-9a-f]{64})\"");
  std::smatch match;
  return std::regex_search(AHtml, match, token) ? match[1].str() : std::string();
}

// "name=value" of a Set-Cookie header.
inline std::string CookieOf(const httplib::Result& AResult) {
  const std::string header = AResult->get_header_value("Set-Cookie");
  return header.substr(0, header.find(';'));
}

// Logs in with APassword; the session's cookie, empty when refused. AStatus: the answer's.
inline std::string LogIn(httplib::Client& AClient, const std::string& APassword, int* AStatus = nullptr) {
  const auto page = AClient.Get("/login");
  const httplib::Headers headers{{"Cookie", CookieOf(page)}};
  const auto answer =
      AClient.Post("/login", headers, httplib::Params{{"token", FormToken(page->body)}, {"password", APassword}});
  if (AStatus) *AStatus = answer->status;
  return answer->status == 303 ? CookieOf(answer) : std::string();
}

// The text of a page's outcome line, and whether it is marked failed; "" when it has none.
inline std::string Outcome(const std::string& AHtml, bool* AFailed = nullptr) {
  static const std::regex outcome("<p id=\"outcome\" class=\"outcome (failed|done)\" role=\"status\">([^<]*)</p>");
  std::smatch match;
  if (!std::regex_search(AHtml, match, outcome)) return {};
  if (AFailed) *AFailed = match[1] == "failed";
  return match[2].str();
}

}  // namespace velmor_test
