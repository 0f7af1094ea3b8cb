#include "dbx/TextRepair.h"

namespace mendora {

std::string RepairLostSpans(std::string text, const std::vector<LostSpan>& spans, bool)
{
    for (const LostSpan& s : spans)
        for (std::size_t i = s.at; i < s.at + s.length && i < text.size(); ++i)
            text[i] = '?';
    return text;
}

} // namespace mendora
