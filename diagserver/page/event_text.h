// An event record's message text as the server shows it: the message of the record's identifier
// in the message file its source registered ("EventMessageFile", %NAME% taken from the
// environment), with at most kMaxEventInserts of the record's strings as inserts. The event
// reader gives the text to the diagnosis, the Sentrel page shows it.
// Safe for concurrent use: each call loads the file it needs.
#pragma once

#include <cstddef>
#include <string>

#include "platform/eventlog_record.h"

namespace harrowd::page {

inline constexpr size_t kMaxEventInserts = 8;

// The text into *text, empty when the file has no such message; false when the source has no
// usable message file.
bool FormatMessageText(const platform::EventRecordView& view, std::string* text);

}  // namespace harrowd::page
