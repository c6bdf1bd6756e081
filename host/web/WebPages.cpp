/*
 * Builds the HTML the console's pages share: escaping for text and URLs, the hidden token field
 * and outcome paragraph of forms, and the frame every page sits in, with its menu, its login or
 * logout control and its footer. It also holds the style sheet and the script that the frame links
 * as /static/app.css and /static/app.js. The script reads the body's data-page to choose what to
 * run: it refreshes the status page from /status?part=1 and adds the activity page's lines from
 * the /events stream. PageHtml escapes the title and page name but puts the body in as it is.
 */
#include "WebPages.h"

#include <cstdio>

#include "Consts.h"

// Escapes the five characters that have meaning in HTML text and in quoted attributes, so the
// result fits either place; for example a<b&"c" becomes a&lt;b&amp;&quot;c&quot;. Every other
// byte, UTF-8 included, passes unchanged. The reserve covers only the input's size, and each
// escape grows the output past it.
std::string HtmlEscaped(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (const char c : AText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Keeps digits, ASCII letters and - _ . ~ and writes every other byte as %XX in uppercase hex; a
// space gives %20, and a three-byte UTF-8 character gives three %XX groups. The tests use the
// unsigned byte so that bytes above 127 are not read as negative chars.
std::string UrlEncoded(std::string_view AText) {
  std::string out;
  for (const char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      // Four chars hold the percent sign, the two hex digits and snprintf's terminating null.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

// The token is escaped because it sits inside a quoted attribute; the field's name, token, is what
// a posted form carries it under.
std::string TokenField(std::string_view AToken) {
  return "<input type=\"hidden\" name=\"token\" value=\"" + HtmlEscaped(AToken) + "\">";
}

// Empty text gives no paragraph at all. Otherwise the class is outcome plus failed or done, which
// the style sheet shows on a red or a green ground.
std::string OutcomeHtml(std::string_view AText, bool AFailed) {
  if (AText.empty()) return {};
  return std::string("<p id=\"outcome\" class=\"outcome ") + (AFailed ? "failed" : "done") + "\" role=\"status\">" +
         HtmlEscaped(AText) + "</p>";
}

std::string PageHtml(std::string_view APage, std::string_view ATitle, std::string_view ABody,
                     std::string_view ALoggedInToken) {
  // The order here is the order of the header's links. Each Page is used three times: as the
  // link's path /Page, as its id nav-Page, and for the comparison with APage that marks the
  // current page.
  static const struct {
    const char* Page;
    const char* Caption;
  } menu[] = {{"status", "状态"},
              {"activity", "实时动态"},
              {"cards", "卡片工具"},
              {"records", "发卡记录"},
              {"settings", "设置"}};
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  html += HtmlEscaped(ATitle);
  html += " - ";
  html += Consts::DoorlockTitle;
  html +=
      "</title><link rel=\"stylesheet\" href=\"/static/app.css\">"
      "<script src=\"/static/app.js\" defer></script></head>\n<body data-page=\"";
  // The script reads data-page to decide which page's behaviour to run, so it must match the names
  // the script tests, status and activity.
  html += HtmlEscaped(APage);
  html += "\"><header><span class=\"brand\">";
  html += Consts::DoorlockTitle;
  html += " · 网页控制台</span><nav>";
  for (const auto& item : menu) {
    html += "<a id=\"nav-";
    html += item.Page;
    html += "\" href=\"/";
    html += item.Page;
    html += "\"";
    // Only an exact match marks a link, so a page outside the menu, such as login, marks none.
    if (APage == item.Page) html += " class=\"current\" aria-current=\"page\"";
    html += ">";
    html += item.Caption;
    html += "</a>";
  }
  html += "</nav><span class=\"who\">";
  // An empty token means no session, and a link to /login is shown; otherwise logging out is a
  // posted form carrying the session's token, like the console's other forms.
  if (ALoggedInToken.empty()) {
    html += "<a id=\"nav-login\" href=\"/login\">登录</a>";
  } else {
    html += "<form method=\"post\" action=\"/logout\">";
    html += TokenField(ALoggedInToken);
    html += "<button id=\"logout\" type=\"submit\">退出登录</button></form>";
  }
  html += "</span></header>\n<main><h1>";
  html += HtmlEscaped(ATitle);
  html += "</h1>\n";
  // The body goes in unescaped, so each caller must escape whatever text it puts into it.
  html += ABody;
  html += "</main>\n<footer>";
  html += Consts::AboutVersion;
  html += "</footer></body></html>\n";
  return html;
}

// Besides the layout, it styles the classes the code and the script set: ok and bad, outcome with
// failed or done, and on the activity list the li.failed row and its reason span.
const char* const WebStyleSheet = R"CSS(
:root { --ink: #1d2733; --muted: #5b6875; --line: #d5dbe1; --bg: #f4f6f8; --ok: #1e7b34; --bad: #b00020; --accent: #1f5fa8; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.5 "Noto Sans CJK SC", "Microsoft YaHei", "PingFang SC", sans-serif; color: var(--ink); background: var(--bg); }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 12px 24px; padding: 10px 24px; background: #17324f; color: #fff; }
header .brand { font-weight: 700; }
header nav { display: flex; gap: 4px; flex: 1; flex-wrap: wrap; }
header nav a, header .who a { color: #dfe8f2; text-decoration: none; padding: 4px 10px; border-radius: 4px; }
header nav a.current, header nav a:hover, header .who a:hover { background: #2c5680; color: #fff; }
header .who button { background: transparent; color: #dfe8f2; border: 1px solid #4d6e8f; border-radius: 4px; padding: 3px 10px; cursor: pointer; }
main { max-width: 1100px; margin: 0 auto; padding: 8px 24px 32px; }
h1 { font-size: 22px; margin: 16px 0; }
h2 { font-size: 17px; margin: 24px 0 8px; }
footer { text-align: center; color: var(--muted); font-size: 13px; padding: 16px; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(300px, 1fr)); gap: 16px; }
.card { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 12px 16px; }
.card h2 { margin-top: 0; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 4px 12px; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; word-break: break-all; }
.ok { color: var(--ok); font-weight: 600; }
.bad, .failed { color: var(--bad); font-weight: 600; }
.outcome { padding: 10px 14px; border-radius: 6px; background: #e8f4ea; border: 1px solid #b9dcc0; }
.outcome.failed { background: #fdecee; border-color: #f3b8c0; }
ul.warnings { margin: 0; padding-left: 20px; color: #8a5a00; }
ol#activity { list-style: none; padding: 0; margin: 0; font-family: "Noto Sans Mono CJK SC", monospace; font-size: 13px; background: #fff; border: 1px solid var(--line); border-radius: 8px; max-height: 70vh; overflow-y: auto; }
ol#activity li { padding: 3px 10px; border-bottom: 1px solid #eef1f4; white-space: pre-wrap; }
ol#activity li.failed { background: #fdecee; font-weight: normal; }
ol#activity li .reason { display: block; color: var(--bad); padding-left: 2em; }
form.panel { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 12px 16px; margin-bottom: 16px; }
form.panel .row { display: flex; flex-wrap: wrap; align-items: center; gap: 8px 14px; margin: 8px 0; }
label { color: var(--muted); }
.fields { display: grid; grid-template-columns: max-content minmax(12em, 30em) 1fr; gap: 8px 14px; align-items: center; margin: 8px 0; }
form.panel .fields .row { display: contents; }
.fields input { width: 100%; }
.fields input[type=checkbox] { width: auto; justify-self: start; }
form.panel h2:first-of-type { margin-top: 4px; }
input[type=text], input[type=password], input[type=date], select, textarea { font: inherit; padding: 4px 8px; border: 1px solid #b8c2cc; border-radius: 4px; background: #fff; }
input.code { width: 5em; }
input.room { width: 9em; }
input.when { width: 12em; }
textarea { width: 100%; min-height: 6em; font-family: monospace; }
button { font: inherit; padding: 5px 16px; border-radius: 4px; border: 1px solid var(--accent); background: var(--accent); color: #fff; cursor: pointer; }
button.secondary { background: #fff; color: var(--accent); }
.note { color: var(--muted); font-size: 13px; }
table { border-collapse: collapse; width: 100%; background: #fff; font-size: 13px; }
th, td { border: 1px solid var(--line); padding: 4px 8px; text-align: left; white-space: nowrap; }
th { background: #eaeef2; }
table#records { display: block; overflow-x: auto; }
.live { color: var(--muted); font-size: 13px; }
)CSS";

// The status refresh schedules the next fetch in finally, two seconds after the last one ends, so
// fetches never overlap, and a failed one leaves the old content in place. On the activity page,
// data-after gives the sequence number the stream resumes after, and each message is JSON with
// seq, text, failed and reason. A reason is added only when the text does not already contain it.
// The list keeps at most 500 lines, dropping the oldest, and follows new lines only while it is
// scrolled to within 4 pixels of its end. EventSource reconnects on its own, and its state line
// shows when it is connected or reconnecting.
const char* const WebScript = R"JS(
'use strict';
(function () {
  var page = document.body.getAttribute('data-page');

  // The status page: its changing part again every two seconds.
  if (page === 'status') {
    var status = document.getElementById('status');
    var refresh = function () {
      fetch('/status?part=1', { cache: 'no-store', credentials: 'same-origin' })
        .then(function (r) { return r.ok ? r.text() : Promise.reject(r.status); })
        .then(function (html) { status.innerHTML = html; })
        .catch(function () {})
        .finally(function () { setTimeout(refresh, 2000); });
    };
    setTimeout(refresh, 2000);
  }

  // The activity page: the panel's lines as they come.
  if (page === 'activity') {
    var list = document.getElementById('activity');
    var state = document.getElementById('live-state');
    var after = list.getAttribute('data-after') || '0';
    var add = function (line) {
      var item = document.createElement('li');
      item.setAttribute('data-seq', line.seq);
      item.textContent = line.text;
      if (line.failed) {
        item.className = 'failed';
        if (line.reason && line.text.indexOf(line.reason) < 0) {
          var reason = document.createElement('span');
          reason.className = 'reason';
          reason.textContent = '原因：' + line.reason;
          item.appendChild(reason);
        }
      }
      var atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
      list.appendChild(item);
      while (list.children.length > 500) list.removeChild(list.firstChild);
      if (atEnd) list.scrollTop = list.scrollHeight;
    };
    var source = new EventSource('/events?after=' + encodeURIComponent(after));
    source.onopen = function () { state.textContent = '实时连接中'; };
    source.onerror = function () { state.textContent = '连接已断开，正在重连…'; };
    source.onmessage = function (event) { add(JSON.parse(event.data)); };
  }
})();
)JS";
