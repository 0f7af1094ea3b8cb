// How the header blocks of a recovered message compare with the original's: the message's own
// header and those of its MIME parts. A repair of the bytes a pointer word took must not break a
// field it did not touch (end the header early, join two fields, swallow the blank line), and a
// part whose header the file holds (pointer words aside) must keep its content type, its transfer
// encoding and its file name, or the part shows as something else or its attachment is lost.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace mendora::test {

struct HeaderQuality {
    // Fields every byte of which the file still holds: read in the row as in the original, in a
    // header block that begins and ends where the original's does.
    std::size_t untouchedFields = 0;
    std::size_t untouchedFieldsRight = 0;
    // Header blocks (the message's and its parts') that no lost block touches, whose content type
    // the original gives: the row's block at the same place gives the same content type, transfer
    // encoding and file name (the name where the file holds it).
    std::size_t partHeaders = 0;
    std::size_t partHeadersRight = 0;
    // Of those, the ones whose file name lost bytes to a pointer word wherever the header says
    // it (not a fault of the repair; a stand-in marks them), and those read as in the original.
    std::size_t cutNames = 0;
    std::size_t cutNamesRight = 0;

    std::size_t Faults() const
    {
        return untouchedFields - untouchedFieldsRight + partHeaders - partHeadersRight;
    }
    void Add(const HeaderQuality& other)
    {
        untouchedFields += other.untouchedFields;
        untouchedFieldsRight += other.untouchedFieldsRight;
        partHeaders += other.partHeaders;
        partHeadersRight += other.partHeadersRight;
        cutNames += other.cutNames;
        cutNamesRight += other.cutNamesRight;
    }
};

// Measures the row against the original text, the original's byte p at the row's position
// p + shiftAt(p). survives(p) tells whether the file still holds the original's byte p as it
// was; lost(p) whether a block later mail took over held it.
HeaderQuality MeasureHeaders(const std::string& original, const std::string& row,
                             const std::function<std::ptrdiff_t(std::size_t)>& shiftAt,
                             const std::function<bool(std::size_t)>& survives,
                             const std::function<bool(std::size_t)>& lost);

} // namespace mendora::test
