// What the files of the MIME service share: ownership of GLib and GMime objects, the parser
// options every parse uses, and the readings of header text both the parse and the summary
// make. Only the MIME service's own files include this; nothing of GMime leaves them.
#pragma once

#include <gmime/gmime.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mendora::mime {

// Ownership of GLib / GMime objects

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct DateTimeUnref {
    void operator()(GDateTime* date) const noexcept { g_date_time_unref(date); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeUnref>;

struct ByteArrayUnref {
    void operator()(GByteArray* bytes) const noexcept { g_byte_array_unref(bytes); }
};
using ByteArrayPtr = std::unique_ptr<GByteArray, ByteArrayUnref>;

// The parser options shared read-only by every parse; the first call starts GMime.
GMimeParserOptions* ParserOptions();

// Header text as display text, valid UTF-8.
std::string HeaderText(const char* text);

// Address lists as display text, "Name <addr>, ...".
std::string AddressText(InternetAddressList* list);

// The date of one Received header, from its raw value; none when it names none.
std::optional<std::int64_t> ReceivedDate(const char* raw);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

} // namespace mendora::mime
