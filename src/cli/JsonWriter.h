// Minimal JSON text helpers for the command line's output.
#pragma once

#include "catalogue/RecoveredMessage.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mendora::cli {

// A JSON string literal. Invalid UTF-8 becomes U+FFFD, so the output is always valid JSON.
std::string JsonString(std::string_view text);

// A time as "2004-01-05T09:12:00Z"; empty when it cannot be shown.
std::string IsoUtc(std::int64_t t);

// One row of scan --json: {"offset": ..., "status": ..., "found_by": ..., "from": ..., ...}.
std::string RowJson(const RecoveredMessage& row);
// A row of RowJson with "copy_of": the mailbox (its file name in the store, or the file scanned)
// and the offset of the existing message it is a copy of.
std::string WithCopyOf(std::string rowJson, std::string_view mailbox, std::uint32_t offset);
// One row of scan --carve --json: where the message's first block lies in the file searched
// (position), the shift of the mailbox it was found in (position less offset), the mailbox's
// number in the scan's list, and "found_by": "carve" with how the mailbox's run found it
// ("carved_by": index, scan or deep); then the fields RowJson gives.
std::string CarvedRowJson(const RecoveredMessage& row, std::size_t mailbox, std::uint64_t position,
                          std::int64_t shift);

// Cuts text to at most width code points, marking a cut with "...".
std::string FitColumn(std::string_view text, std::size_t width);

} // namespace mendora::cli
