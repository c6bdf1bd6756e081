// The web console's pages: the frame every page shares, the style sheet and the script, all built
// into the program (nothing is fetched from elsewhere), and the escaping of what they show.
#pragma once

#include <string>
#include <string_view>

// AText for HTML text and attribute values.
std::string HtmlEscaped(std::string_view AText);
// AText for a URL's query value.
std::string UrlEncoded(std::string_view AText);

// A whole page: its menu with APage marked (status, activity, cards, records, settings, login),
// ATitle, then ABody. ALoggedInToken: the session's form token when logged in (the menu then
// offers to log out), empty otherwise.
std::string PageHtml(std::string_view APage, std::string_view ATitle, std::string_view ABody,
                     std::string_view ALoggedInToken);
// An outcome line: a success, or a failure marked as such.
std::string OutcomeHtml(std::string_view AText, bool AFailed);
// A form's hidden token field.
std::string TokenField(std::string_view AToken);

// /static/app.css and /static/app.js.
extern const char* const WebStyleSheet;
extern const char* const WebScript;
