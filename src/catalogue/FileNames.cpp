// The names of the files a save makes: safe on every desktop file system, and telling the
// message by its date, sender and subject.
#include "catalogue/SaveText.h"
#include "catalogue/SaveWriters.h"
#include "catalogue/Utf8.h"

#include <cstring>
#include <ctime>

namespace mendora {

using savetext::EqualNoCase;
using savetext::Trim;

namespace {

// Device names that Windows reserves, with or without an extension.
bool IsReservedDeviceName(std::string_view name)
{
    const std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (std::string_view r : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (EqualNoCase(base, r))
            return true;
    if (base.size() >= 4 && (EqualNoCase(base.substr(0, 3), "COM") || EqualNoCase(base.substr(0, 3), "LPT"))) {
        const std::string_view digit = base.substr(3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9')
            return true;
        // Superscript one, two and three count as digits too.
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3")
            return true;
    }
    return false;
}

bool IsTrimmed(char c)
{
    return c == ' ' || c == '.';
}

// The stem with every unsafe byte replaced and the ends trimmed; no length limit yet.
std::string CleanStem(std::string_view stem)
{
    std::string out;
    out.reserve(stem.size());
    for (std::size_t i = 0; i < stem.size();) {
        const std::size_t n = Utf8SequenceLength(stem, i);
        if (n == 0) {
            out.push_back('_');
            ++i;
            continue;
        }
        if (n == 1) {
            const auto c = static_cast<unsigned char>(stem[i]);
            const bool reserved = c < 0x20 || c == 0x7F || std::strchr("<>:\"/\\|?*", c) != nullptr;
            out.push_back(reserved ? '_' : stem[i]);
        } else {
            out.append(stem.substr(i, n));
        }
        i += n;
    }
    std::size_t from = 0;
    while (from < out.size() && IsTrimmed(out[from]))
        ++from;
    out.erase(0, from);
    while (!out.empty() && IsTrimmed(out.back()))
        out.pop_back();
    return out;
}

// Cuts a clean stem to at most n bytes without splitting a UTF-8 sequence.
void CutStem(std::string& stem, std::size_t n)
{
    if (stem.size() <= n)
        return;
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80)
        --end;
    stem.resize(end);
    while (!stem.empty() && IsTrimmed(stem.back()))
        stem.pop_back();
}

} // namespace

std::string MboxFileName(std::string_view stem, unsigned number)
{
    // Thunderbird takes a name ending in ".msf" or ".sbd" for its own files; the ".sbd" of the
    // folder's subfolders must still fit.
    std::string name = SafeFileName(stem, "", number, 146);
    const auto endsWith = [&](std::string_view tail) {
        return name.size() >= tail.size() &&
               EqualNoCase(std::string_view(name).substr(name.size() - tail.size()), tail);
    };
    if (endsWith(".msf") || endsWith(".sbd"))
        name += '_';
    return name;
}

std::string SafeFileName(std::string_view stem, std::string_view extension, unsigned number,
                         std::size_t maxBytes)
{
    std::string tail;
    if (number > 1) {
        tail.append(" (");
        tail.append(std::to_string(number));
        tail.append(")");
    }
    tail.append(extension);
    const std::size_t room = maxBytes > tail.size() ? maxBytes - tail.size() : 0;
    std::string s = CleanStem(stem);
    CutStem(s, room);
    if (s.empty())
        s = "message";
    s.append(tail);
    if (IsReservedDeviceName(s)) {
        s.resize(s.size() - tail.size());
        s.insert(s.begin(), '_');
        CutStem(s, room);
        s.append(tail);
    }
    return s;
}

std::string MessageFileStem(const RecoveredMessage& row)
{
    std::string stem;
    if (row.receivedTime) {
        const auto t = static_cast<std::time_t>(*row.receivedTime);
        std::tm tm{};
        char buf[32];
        if (::gmtime_r(&t, &tm) && std::strftime(buf, sizeof buf, "%Y-%m-%d %H.%M.%S", &tm) > 0)
            stem = std::string(buf) + " - ";
    }
    const MailAddress from = FirstAddress(row.from);
    const std::string sender = !from.name.empty() ? from.name : from.address;
    stem += sender.empty() ? "(unknown sender)" : sender;
    stem += " - ";
    stem += row.subject.empty() ? "(no subject)" : row.subject;
    return stem;
}

MailAddress FirstAddress(std::string_view list)
{
    // The first mailbox ends at a comma outside quotes and angle brackets.
    bool quoted = false;
    bool angle = false;
    std::size_t end = list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            angle = true;
        } else if (c == '>') {
            angle = false;
        } else if (c == ',' && !angle) {
            end = i;
            break;
        }
    }
    const std::string_view one = list.substr(0, end);
    MailAddress a;
    const std::size_t open = one.rfind('<');
    const std::size_t close = open == std::string_view::npos ? open : one.find('>', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        a.address = Trim(one);
        return a;
    }
    a.address = Trim(one.substr(open + 1, close - open - 1));
    std::string name = Trim(one.substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string unq;
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size())
                ++i;
            unq.push_back(name[i]);
        }
        name = Trim(unq);
    }
    a.name = std::move(name);
    return a;
}

} // namespace mendora
