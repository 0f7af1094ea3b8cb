// Measures how much of the mail that CMailboxWriter wrote a recovery run gives back, from the
// rows of its message list alone.
//
// A deleted message is held perfectly when a row starts at one of its surviving blocks and its
// text is: an optional short prefix (a header put in front of a piece), then the original text
// from the start of the row's first block on, every byte at its own place, with the pointer word
// at the start of each surviving block and each block a later message took over replaced by
// stand-ins of the same length, and nothing after the end of the text. The measurement counts
// how far each row falls short of that, and checks the fields, the base64 attachments and the
// existing messages besides.
#pragma once

#include "HeaderQuality.h"
#include "MailboxBuilder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mendora::test {

// One row of a recovery run's message list: what the catalogue shows, and the message text as
// the engine gives it, repaired.
struct RecoveredRow {
    std::uint32_t firstBlock = 0;
    std::string status;  // "Existing" or "Deleted"
    std::string foundBy; // "index", "scan" or "deep"
    std::string from;
    std::string to;
    std::string subject;
    std::optional<std::int64_t> date; // seconds since 1970 UTC
    std::string text;
};

// What came back of one deleted message.
struct DeletedMessageQuality {
    std::size_t message = 0; // in AddMessage order
    std::size_t blocks = 0;
    std::size_t survivingBlocks = 0;

    // Listed: a row starts at one of the message's surviving blocks. Of several such rows the
    // one that holds most of its surviving bytes is taken; the others are further rows.
    bool listed = false;
    std::size_t row = 0;
    std::size_t furtherRows = 0;
    std::string foundBy;
    bool statusRight = false; // the row says "Deleted"

    // The bytes of the text the file still holds: those of the surviving blocks after their
    // pointer words, up to the end of the text. Right: at its own place in the row's text.
    std::size_t survivingBytes = 0;
    std::size_t bytesRight = 0;
    std::size_t bytesWrong = 0; // wrong or missing
    // Bytes of the row that stand in no byte of the text: the prefix (unless the row is a piece,
    // whose prefix is its header), whatever follows the text's end, and what stand-ins add over
    // the bytes they replace.
    std::size_t prefixLength = 0;
    std::size_t pieceHeaderBytes = 0; // the prefix, when the row is a piece and it is its header
    std::size_t standInBytes = 0;
    // Runs of 16 bytes or more that equal a stretch of another message's text and of none of
    // this one's (this message's own bytes at their place left out of them).
    std::size_t foreignRuns = 0;
    std::size_t foreignBytes = 0;

    // Checked for a listed message whose header lies in surviving blocks: the row's fields
    // against those the message service reads from the original text.
    bool fieldsChecked = false;
    bool fromRight = false;
    bool toRight = false;
    bool subjectRight = false;
    bool dateRight = false;

    // Base64 attachments of the original, for a listed message: those the row's text holds
    // (same file name), those of the right decoded length, and the decoded 3-byte groups whose
    // four characters the file still holds, with how many of them the row's attachment has.
    std::size_t attachments = 0;
    std::size_t attachmentsFound = 0;
    // Those whose last character lies in a surviving block (only their decoded length can be
    // known), and of them those that decode to it.
    std::size_t attachmentsEndHeld = 0;
    std::size_t attachmentLengthsRight = 0;
    std::size_t groupsChecked = 0;
    std::size_t groupsRight = 0;
    // The same for the attachments the file holds whole: no block of their part taken over.
    std::size_t attachmentsWhole = 0;
    std::size_t wholeGroupsChecked = 0;
    std::size_t wholeGroupsRight = 0;

    // Its header blocks against the original's (see HeaderQuality.h).
    HeaderQuality headers;

    // Listed, and nothing of the above short of perfect.
    bool Faultless() const;
};

struct RecoveryQuality {
    std::vector<DeletedMessageQuality> deleted;

    // Sums over the deleted messages.
    std::size_t deletedMessages = 0;
    std::size_t withLostBlock = 0;         // a later message took one of their blocks
    std::size_t withoutSurvivingBlock = 0; // nothing left to list
    std::size_t listed = 0;
    std::map<std::string, std::size_t> listedBy; // how the rows taken were found
    std::size_t statusWrong = 0;
    std::size_t furtherRows = 0;
    std::size_t survivingBytes = 0;
    std::size_t bytesRight = 0;
    std::size_t bytesWrong = 0;
    std::size_t standInBytes = 0;
    std::size_t foreignRuns = 0;
    std::size_t foreignBytes = 0;
    std::size_t fieldsChecked = 0;
    std::size_t fromRight = 0;
    std::size_t toRight = 0;
    std::size_t subjectRight = 0;
    std::size_t dateRight = 0;
    std::size_t attachments = 0;
    std::size_t attachmentsFound = 0;
    std::size_t attachmentsEndHeld = 0;
    std::size_t attachmentLengthsRight = 0;
    std::size_t groupsChecked = 0;
    std::size_t groupsRight = 0;
    std::size_t attachmentsWhole = 0;
    std::size_t wholeGroupsChecked = 0;
    std::size_t wholeGroupsRight = 0;
    HeaderQuality headers;

    // The existing messages: listed means a row starts at the message's first block.
    std::size_t existingMessages = 0;
    std::size_t existingListed = 0;
    std::size_t existingTextRight = 0;   // a row there holds the text byte for byte
    std::size_t existingStatusRight = 0; // and says "Existing"

    // Existing messages the file lost some blocks of (a file cut at the front, say), measured as
    // deleted ones are (listed: a row starts at one of their surviving blocks), status "Existing".
    std::vector<DeletedMessageQuality> existingPieces;
    std::size_t existingWithLostBlock = 0;
    std::size_t existingWithoutSurvivingBlock = 0;
    std::size_t existingPiecesListed = 0;
    std::size_t existingPieceStatusRight = 0;
    std::size_t existingPieceBytes = 0;
    std::size_t existingPieceBytesRight = 0;
    std::size_t existingPieceForeignRuns = 0;

    // Rows that start at no first block of an existing message and no surviving block of a
    // deleted one.
    std::size_t unmatchedRows = 0;

    // Takes one deleted message into the sums; takes another measurement's messages and sums.
    void Add(const DeletedMessageQuality& q);
    void AddExistingPiece(const DeletedMessageQuality& q);
    void Merge(const RecoveryQuality& other);

    // Stand-in bytes per listed deleted message (0 when none is listed).
    double StandInBytesPerListed() const;

    // The sums as lines of text, then one line for each deleted message that is not faultless.
    std::string Report() const;
};

RecoveryQuality MeasureRecovery(const std::vector<WrittenMessage>& written,
                                const std::vector<RecoveredRow>& rows);

// Recovers the mailbox at path as the desktop program and the command line do (the run, the
// catalogue, then each row's message copied out again) and gives its rows with their texts, in
// list order; texts repaired, or as stored when raw. Empty when the file cannot be opened.
std::vector<RecoveredRow> RecoverRows(const std::string& path, bool raw = false);
// The same for every mailbox the --carve search finds in the file at path, their rows one after
// the other (each row's first block an offset of its own mailbox).
std::vector<RecoveredRow> RecoverCarvedRows(const std::string& path, bool raw = false);

} // namespace mendora::test
