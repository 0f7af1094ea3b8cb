// One folder of a store's folder list (Folders.dbx). Its object is laid out like a
// message-information object: the MessageInfo header, then a body of attribute entries and a
// data area. The attributes name the folder, its parent and the mailbox file that holds its mail.
#pragma once

#include "dbx/AttributeEntry.h"
#include "dbx/ByteOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace mendora {

struct FolderObject {
    static constexpr unsigned kIdAttribute = 0x00;
    static constexpr unsigned kParentAttribute = 0x01;
    static constexpr unsigned kNameAttribute = 0x02;
    static constexpr unsigned kFileAttribute = 0x03;
    static constexpr unsigned kSpecialAttribute = 0x09;
    static constexpr unsigned kKindAttribute = 0x0A;

    // The parent id of the top folder ("Outlook Express"), which stands for the store itself.
    static constexpr std::uint32_t kNoParent = 0xFFFFFFFF;
    static constexpr std::uint32_t kKindTop = 4;

    std::uint32_t offset = 0;   // where the object was read
    std::uint32_t id = 0;       // an absent attribute reads as 0
    std::uint32_t parentId = 0; // 0, the top folder, when absent
    std::string name;           // as shown in the client, in its code page; may be empty
    std::string fileName;       // the mailbox file in the store; empty while the folder has none
    std::uint32_t special = 0;  // 1 Inbox, 2 Outbox, 3 Sent Items, 4 Deleted Items, 5 Drafts
    std::uint32_t kind = 0;     // 4 the top folder, 3 a local folder, 2 an account's top folder

    bool IsTop() const { return parentId == kNoParent || kind == kKindTop; }

    // Decodes the attributes from the object's body: attributeCount entries, then the data area.
    // A value stored in the data area runs to the next entry's value stored there (in entry
    // order), or to the end of the body. Entries that do not fit the body, and values that do not lie inside it, are
    // absent; a string ends at its first zero byte or at the end of its span.
    static FolderObject Decode(std::span<const std::uint8_t> body, unsigned attributeCount)
    {
        struct Slot {
            bool present = false;
            bool isInline = false;
            std::uint32_t value = 0;    // inline value, or position in the body
            std::uint64_t span = 0;     // bytes the data-area value may take
        };
        std::array<Slot, AttributeEntry::kStoredIds> attributes{};
        const std::uint64_t size = body.size();
        const std::uint64_t data = std::uint64_t(4) * attributeCount;
        Slot* previous = nullptr; // the last data-area value seen, whose span the next one ends
        for (unsigned i = 0; i < attributeCount; ++i) {
            if (std::uint64_t(4) * i + AttributeEntry::kSize > size)
                break;
            const AttributeEntry a = AttributeEntry::Decode(LoadU32LE(body.data() + 4 * i));
            if (a.isInline) {
                if (a.id < AttributeEntry::kStoredIds)
                    attributes[a.id] = {true, true, a.value24, 3};
                continue;
            }
            const std::uint64_t p = data + a.value24;
            // A successor that lies before the value (or past the body) leaves it the rest of
            // the body, as for a message's object.
            if (previous && p >= previous->value && p - previous->value < previous->span)
                previous->span = p - previous->value;
            previous = nullptr;
            if (a.id < AttributeEntry::kStoredIds && p < size) {
                attributes[a.id] = {true, false, static_cast<std::uint32_t>(p), size - p};
                previous = &attributes[a.id];
            }
        }

        const auto number = [&](unsigned attribute) -> std::uint32_t {
            const Slot& s = attributes[attribute];
            if (!s.present)
                return 0;
            if (s.isInline)
                return s.value;
            const auto n = static_cast<unsigned>(s.span < 4 ? s.span : 4);
            return LoadUNLE(body.data() + s.value, n);
        };
        const auto text = [&](unsigned attribute) -> std::string {
            const Slot& s = attributes[attribute];
            if (!s.present || s.isInline)
                return {};
            std::string out;
            for (std::uint64_t k = 0; k < s.span && body[s.value + k] != 0; ++k)
                out.push_back(static_cast<char>(body[s.value + k]));
            return out;
        };

        FolderObject f;
        f.id = number(kIdAttribute);
        f.parentId = number(kParentAttribute);
        f.name = text(kNameAttribute);
        f.fileName = text(kFileAttribute);
        f.special = number(kSpecialAttribute);
        f.kind = number(kKindAttribute);
        return f;
    }
};

} // namespace mendora
