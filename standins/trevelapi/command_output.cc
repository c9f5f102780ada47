/*
 * Hands out m_text in slices from m_given onward: ten characters taken four at a time give 4, 4
 * and 2.
 */
#include "standins/trevelapi/command_output.h"

#include <algorithm>

#include "platform/assert.h"

namespace trevelapi {

void CommandOutput::Next(size_t maxLength, std::string* segment, bool* more) {
  TREVEL_ASSERT(maxLength > 0);
  const size_t length = std::min(maxLength, m_text.size() - m_given);
  segment->assign(m_text, m_given, length);
  m_given += length;
  *more = m_given < m_text.size();
}

}  // namespace trevelapi
