/*
 * Expands a message in up to two passes: Expander resolves escapes and inserts into one flat
 * string, and Wrap then breaks that string into lines if a width is set. With a width, the text's
 * own line breaks have become spaces by then, so a '\n' that Wrap meets is a hard break or came in
 * with an insert, and it is kept.
 */
#include "platform/message_format.h"

#include <cctype>

namespace platform {
namespace {

constexpr size_t kMaxInsert = 99;

// Reads the insert number at text[*pos] (one or two digits); 0 when there is none.
size_t TakeInsertNumber(std::string_view text, size_t* pos) {
  size_t number = 0;
  size_t digits = 0;
  // Stops after two digits, so "%123" is insert 12 followed by a plain 3.
  while (*pos < text.size() && digits < 2 && std::isdigit(static_cast<unsigned char>(text[*pos]))) {
    number = number * 10 + static_cast<size_t>(text[*pos] - '0');
    ++*pos;
    ++digits;
  }
  return number;
}

// Skips a "!format!" that follows an insert number.
void SkipInsertFormat(std::string_view text, size_t* pos) {
  if (*pos >= text.size() || text[*pos] != '!') return;
  const size_t close = text.find('!', *pos + 1);
  // Without a closing '!' the position stays put, and the '!' is copied later as ordinary text.
  if (close != std::string_view::npos) *pos = close + 1;
}

class Expander {
 public:
  Expander(std::string_view text, std::span<const std::string_view> inserts,
           const MessageFormat& format)
      : m_text(text), m_inserts(inserts), m_format(format) {}

  // The text with inserts and escapes applied; line breaks of the text itself become spaces when
  // the result is to be wrapped, hard breaks are '\n'.
  std::string Run() {
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos++];
      // A '%' that ends the text has nothing to escape and is copied as it is.
      if (c == '%' && m_pos < m_text.size()) {
        Escape();
      } else if (c == '\n') {
        m_out += m_format.maxWidth > 0 ? ' ' : '\n';
      } else {
        m_out += c;
      }
    }
    // Moves the result out, so an Expander serves for one Run.
    return std::move(m_out);
  }

 private:
  void Escape() {
    // m_pos is already past the '%'; start points back at it so that Insert can copy the whole
    // sequence unchanged.
    const size_t start = m_pos - 1;
    const char c = m_text[m_pos];
    if (c == '0') {
      ++m_pos;
      // Swallows the line break too: "a%0", a line break and "b" give "ab".
      if (m_pos < m_text.size() && m_text[m_pos] == '\n') ++m_pos;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      Insert(start);
    } else {
      ++m_pos;
      m_out += Escaped(c);
    }
  }

  std::string Escaped(char c) const {
    switch (c) {
      case 'n': return "\n";
      case 't': return "\t";
      case 'r': return "\r";
      case 'b': return " ";
      case '%':
      case '.':
      case '!':
      case ' ': return std::string(1, c);
      default: return std::string("%") + c;
    }
  }

  void Insert(size_t start) {
    const size_t number = TakeInsertNumber(m_text, &m_pos);
    SkipInsertFormat(m_text, &m_pos);
    // With two inserts, "%3!d!" is not supplied and is copied back with its format, since start to
    // m_pos covers both.
    const bool supplied = number >= 1 && number <= kMaxInsert && number <= m_inserts.size();
    if (m_format.ignoreInserts || !supplied) {
      m_out.append(m_text.substr(start, m_pos - start));
    } else {
      m_out.append(m_inserts[number - 1]);
    }
  }

  std::string_view m_text;
  std::span<const std::string_view> m_inserts;
  const MessageFormat& m_format;
  size_t m_pos = 0;
  std::string m_out;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Greedy wrap of one paragraph (no '\n' inside) between words; the blanks at a break are dropped.
void WrapParagraph(std::string_view paragraph, size_t width, std::string* out) {
  std::string line;
  size_t pos = 0;
  while (pos < paragraph.size()) {
    const size_t wordStart = paragraph.find_first_not_of(" \t", pos);
    if (wordStart == std::string_view::npos) break;
    size_t wordEnd = wordStart;
    while (wordEnd < paragraph.size() && !IsBlank(paragraph[wordEnd])) ++wordEnd;
    const std::string_view gap = paragraph.substr(pos, wordStart - pos);
    const std::string_view word = paragraph.substr(wordStart, wordEnd - wordStart);
    // The first word of a line is taken whatever its length and without the blanks before it.
    // Later words join with their original gap while the line fits: at width 10, "hello", one
    // blank and "word" make exactly 10 and stay together.
    if (line.empty()) {
      line.assign(word);
    } else if (line.size() + gap.size() + word.size() <= width) {
      line.append(gap).append(word);
    } else {
      out->append(line).append("\n");
      line.assign(word);
    }
    pos = wordEnd;
  }
  out->append(line);
}

std::string Wrap(std::string_view flat, size_t width) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t end = flat.find('\n', start);
    // For the last paragraph end is npos, and substr cuts the huge count to what is left. After a
    // final '\n' start equals flat.size(), which substr allows, and an empty paragraph follows.
    WrapParagraph(flat.substr(start, end - start), width, &out);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string ExpandMessage(std::string_view text, std::span<const std::string_view> inserts,
                          const MessageFormat& format) {
  std::string flat = Expander(text, inserts, format).Run();
  if (format.maxWidth == 0) return flat;
  return Wrap(flat, format.maxWidth);
}

}  // namespace platform
