/*
 * Builds a seeded multi-mailbox store and writes it to disk. MakeMovedMailStore first picks a kind
 * for each message of each mailbox, all from one generator. It then gives texts to listed and
 * deleted-for-good messages. Next it fills each deleted copy and near copy from a listed message
 * of the next mailbox. Last, it lets later listed messages take over one block of some deleted
 * ones. Write saves the folder list and every mailbox file, and FirstBlock is read from the
 * writers only after that.
 */
#include "MovedMailStore.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <random>
#include <stdexcept>

namespace mendora::test {

// The body starts after the first CRLF CRLF, and the change falls on the first body line that
// begins with a letter.
std::string ChangeOneLine(const std::string& text, bool sameLength)
{
    std::size_t at = text.find("\r\n\r\n");
    if (at == std::string::npos)
        throw std::invalid_argument("ChangeOneLine: the text has no body");
    at += 4;
    // The first body line that starts with a letter.
    while (at < text.size() && !std::isalpha(static_cast<unsigned char>(text[at]))) {
        const std::size_t eol = text.find("\r\n", at);
        if (eol == std::string::npos)
            throw std::invalid_argument("ChangeOneLine: no line to change");
        at = eol + 2;
    }
    std::string changed = text;
    // Flipping the case of one letter keeps the text's length and block layout. The other branch
    // inserts 24 characters, which shifts everything after them.
    if (sameLength)
        changed[at] = static_cast<char>(std::isupper(static_cast<unsigned char>(changed[at]))
                                            ? std::tolower(static_cast<unsigned char>(changed[at]))
                                            : std::toupper(static_cast<unsigned char>(changed[at])));
    else
        changed.insert(at, "As agreed on the phone: ");
    return changed;
}

// Boxes whose folderId matches a folder of the fresh store only set that folder's file; any other
// box adds a folder of its own. The folder list is saved before the mailboxes, and each writer
// gets its folder name before it writes.
void BuiltStore::Write(const std::string& folder)
{
    std::vector<BuiltFolder> folders = FreshStoreFolders();
    for (const Box& box : boxes) {
        const auto it = std::find_if(folders.begin(), folders.end(),
                                     [&](const BuiltFolder& f) { return f.id == box.folderId; });
        if (it != folders.end()) {
            it->file = box.file;
            continue;
        }
        folders.push_back({box.folderId, box.parentId, box.folder, box.file, 3, 0});
    }
    BuildFolderList(folders).Save(folder + "/Folders.dbx");
    for (Box& box : boxes) {
        box.writer.SetFolderName(box.folder);
        box.writer.Write(folder + "/" + box.file);
    }
}

// Only copies whose first block survived are kept, so each copy must have at least one block.
std::map<StoreMessage, StoreMessage> BuiltStore::FindableCopies() const
{
    std::map<StoreMessage, StoreMessage> out;
    for (const auto& [copy, original] : copies)
        if (boxes[copy.mailbox].writer.Messages()[copy.index].survived.front())
            out.emplace(copy, original);
    return out;
}

BuiltStore MakeMovedMailStore(std::uint32_t seed, std::size_t mailboxes, std::size_t messages,
                              unsigned deletedPercent, unsigned copyPercent, unsigned nearPercent,
                              unsigned reusePercent)
{
    // Copies come from mailbox (b + 1) % mailboxes, which with one mailbox would be the mailbox
    // itself.
    if (mailboxes < 2)
        throw std::invalid_argument("MakeMovedMailStore: copies need another mailbox");
    std::mt19937 rng(seed);
    BuiltStore store;
    struct Named {
        const char* file;
        const char* folder;
        std::uint32_t id;
        std::uint32_t parent;
    };
    // Work's parent is 4, Inbox's id, so Work sits inside Inbox; boxes past these four get "Folder
    // N", id 100 + N and the default parent.
    static constexpr Named kNamed[] = {{"Inbox.dbx", "Inbox", 4, 1},
                                       {"Work.dbx", "Work", 20, 4},
                                       {"Deleted Items.dbx", "Deleted Items", 7, 1},
                                       {"Sent Items.dbx", "Sent Items", 6, 1}};

    // What each message of each mailbox is: listed, or deleted for good, a copy or a near copy.
    enum class Kind { Listed, ForGood, Copy, Near };
    std::vector<std::vector<Kind>> kinds(mailboxes, std::vector<Kind>(messages, Kind::Listed));
    for (std::size_t b = 0; b < mailboxes; ++b) {
        BuiltStore::Box box;
        if (b < std::size(kNamed)) {
            box.file = kNamed[b].file;
            box.folder = kNamed[b].folder;
            box.folderId = kNamed[b].id;
            box.parentId = kNamed[b].parent;
        } else {
            box.folder = "Folder " + std::to_string(b);
            box.file = box.folder + ".dbx";
            box.folderId = static_cast<std::uint32_t>(100 + b);
        }
        box.writer.SetScatterPercent(20, seed + static_cast<std::uint32_t>(b));
        store.boxes.push_back(std::move(box));

        std::vector<std::size_t> order(messages);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        // With 20 messages, 30 % deleted, 50 % copies and 10 % near gives 6 deleted, 3 copies, 0
        // near (6 * 10 / 100 rounds down) and 3 deleted for good. They are the first 6 of the
        // shuffled order.
        const std::size_t deleted = messages * deletedPercent / 100;
        const std::size_t copies = deleted * copyPercent / 100;
        const std::size_t near = deleted * nearPercent / 100;
        for (std::size_t k = 0; k < deleted; ++k)
            kinds[b][order[k]] = k < copies ? Kind::Copy : k < copies + near ? Kind::Near : Kind::ForGood;
    }

    // The listed messages first, so that a copy can take the text of one in the next mailbox.
    std::vector<std::vector<std::string>> texts(mailboxes, std::vector<std::string>(messages));
    // One counter over all mailboxes, starting at 1, so no two generated texts share a number.
    unsigned next = 0;
    for (std::size_t b = 0; b < mailboxes; ++b)
        for (std::size_t i = 0; i < messages; ++i)
            if (kinds[b][i] != Kind::Copy && kinds[b][i] != Kind::Near)
                texts[b][i] = MakeMessageText(rng, ++next);
    for (std::size_t b = 0; b < mailboxes; ++b) {
        const std::size_t from = (b + 1) % mailboxes;
        std::vector<std::size_t> listed;
        for (std::size_t i = 0; i < messages; ++i)
            if (kinds[from][i] == Kind::Listed)
                listed.push_back(i);
        std::shuffle(listed.begin(), listed.end(), rng);
        std::size_t taken = 0;
        for (std::size_t i = 0; i < messages; ++i) {
            if (kinds[b][i] != Kind::Copy && kinds[b][i] != Kind::Near)
                continue;
            // Each listed message of the source mailbox is used at most once, so copies plus near
            // copies cannot outnumber its listed messages.
            if (taken == listed.size())
                throw std::invalid_argument("MakeMovedMailStore: too few listed messages to copy");
            const StoreMessage original{from, listed[taken++]};
            const std::string& text = texts[from][original.index];
            if (kinds[b][i] == Kind::Copy) {
                texts[b][i] = text;
                store.copies.emplace(StoreMessage{b, i}, original);
            } else {
                // Even indices keep the length; odd ones get words inserted.
                texts[b][i] = ChangeOneLine(text, i % 2 == 0);
                store.nearCopies.emplace(StoreMessage{b, i}, original);
            }
        }
    }

    for (std::size_t b = 0; b < mailboxes; ++b) {
        CMailboxWriter& w = store.boxes[b].writer;
        for (std::size_t i = 0; i < messages; ++i)
            w.AddMessage(std::move(texts[b][i]), kinds[b][i] != Kind::Listed);
        // Later listed messages take over one block of some deleted ones: the head, a middle
        // block or the tail in turn. (A later deleted message would leave what it does not
        // overwrite of the block as it was: no deleted message takes one over here.)
        std::vector<std::size_t> victims, partners;
        // Only messages of three blocks or more qualify, so head, middle and tail are different
        // blocks.
        for (std::size_t i = 0; i < messages; ++i) {
            if (kinds[b][i] != Kind::Listed && BlockCount(w.Messages()[i].text) >= 3)
                victims.push_back(i);
        }
        std::shuffle(victims.begin(), victims.end(), rng);
        // The share is cut from a shuffled list and then sorted again, so partners are sought
        // forward in index order.
        victims.resize(victims.size() * reusePercent / 100);
        std::sort(victims.begin(), victims.end());
        std::vector<bool> busy(messages, false);
        std::size_t made = 0;
        for (const std::size_t victim : victims) {
            // The partner is the next listed message after the victim that no earlier victim took.
            // Victims are ascending and taken partners only grow, so once none is left none is
            // left for later victims either.
            std::size_t partner = victim + 1;
            while (partner < messages && (kinds[b][partner] != Kind::Listed || busy[partner]))
                ++partner;
            if (partner >= messages)
                break;
            busy[partner] = true;
            const std::size_t count = BlockCount(w.Messages()[victim].text);
            // Blocks cycle through head, middle and tail; with 5 blocks the middle one is 1 +
            // rng() % 3, so it is block 1, 2 or 3.
            const std::size_t block = made % 3 == 0 ? 0 : made % 3 == 1 ? 1 + rng() % (count - 2) : count - 1;
            w.ReuseBlock(victim, block, partner);
            ++made;
        }
    }
    return store;
}

} // namespace mendora::test
