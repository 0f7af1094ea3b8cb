// Where the messages of several mailboxes go when they are saved together: a store's mailboxes
// into the tree of folders the mail client had (see Store.h), each with the deleted messages in a
// subfolder of its own; the mailboxes that a search of a disk image found (dbx/Carve.h) side by
// side, named after the file and where each was found. The command line and the desktop program
// both save through these, so they write the same trees.
#pragma once

#include "catalogue/SaveWriters.h"
#include "catalogue/Store.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mendora {

// Makes folder when it is missing; false, with "Cannot write to FOLDER: reason", when it cannot be
// made or is no folder.
bool MakeSaveFolder(const std::string& folder, std::string& error);

// The places of a store's save.
class CStoreSavePlan {
public:
    // Makes, inside dir (which must exist), the folder tree of the store's mailboxes that keep
    // marks (by index; the others get no place, nor do folders that lead only to them). False,
    // with the reason, when a folder cannot be made.
    bool Make(const Store& store, const std::vector<bool>& keep, SaveFormat format,
              const std::string& dir, std::string& error);
    // Whether the store's mailbox has a place.
    bool Holds(std::size_t mailbox) const;
    // The request that saves the store's mailbox into its place, the deleted messages into its
    // subfolder kRecoveredDeletedFolder. The mailbox must have a place.
    SaveRequest Request(std::size_t mailbox, TextForm form) const;

private:
    SaveFormat m_format = SaveFormat::SaveAsMbox;
    std::vector<std::size_t> m_placeOf; // by mailbox of the store: index into m_targets
    std::vector<StoreTarget> m_targets;
};

// The name the number-th (from 1) mailbox found in file at position is saved under:
// "STEM mailbox N at POSITION".
std::string CarvedMailboxName(const std::string& file, std::size_t number, std::uint64_t position);

// The request that saves that mailbox into dir (which must exist): as one mbox or .dbx file of that
// name, or into a folder of that name for its .eml files, which is made here. False, with the
// reason, when that folder cannot be made.
bool MakeCarvedSaveRequest(const std::string& file, std::size_t number, std::uint64_t position,
                           SaveFormat format, const std::string& dir, TextForm form,
                           SaveRequest& request, std::string& error);

} // namespace mendora
