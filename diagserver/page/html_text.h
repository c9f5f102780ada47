// Text made safe for an HTML page: every text the page shows comes from the registry, the wire or
// the event log, which any process or node may have written, so it goes into the page only as
// text (never as markup) and into a link only as the letters of one path segment.
// Safe for concurrent use: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace harrowd::page {

// `text` as the content of an element or a quoted attribute: & < > " ' as character references,
// and the control characters that HTML does not allow in text (all below a space but tab, line
// feed and carriage return, and DEL) as U+FFFD. Other bytes stay as they are: the page is UTF-8,
// and a browser shows a byte that is not as U+FFFD.
std::string HtmlText(std::string_view text);

// `name` as one segment of a relative URL: every byte but letters, digits and - . _ ~ as %XX.
// A name cannot then leave its folder ("/"), start a scheme (":"), a query or a fragment.
// REQUIRES: `name` is not "." or "..", which a browser takes as a step even when escaped.
std::string UrlSegment(std::string_view name);

}  // namespace harrowd::page
