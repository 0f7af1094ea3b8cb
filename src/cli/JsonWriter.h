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

// Cuts text to at most width code points, marking a cut with "...".
std::string FitColumn(std::string_view text, std::size_t width);

} // namespace mendora::cli
