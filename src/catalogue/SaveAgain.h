// Saving into a folder that already holds some of the messages: an interrupted save run again,
// a mailbox saved twice, a store saved after another mailbox was added. Only what is not there
// yet is written, and nothing in the folder is ever appended to or replaced:
//
// - an .eml file that was there before the save and holds the message's bytes is that message:
//   it is not written again (a different message whose name is taken still gets a number);
// - a new mbox or .dbx file is written as always, under a free name, and once it is finished it
//   is compared with the files of its name that were there before (the names it found taken):
//   when one of them holds exactly the same messages, the new file is ours to remove again.
//
// - the folders of a store's tree that an earlier save made are used again (their files are
//   compared as above), and so is a subfolder of deleted messages.
//
// So saving the same mailbox or store twice into one folder leaves the folder as the first save
// left it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace mendora {

// The names of the folder's entries now: what a save finds there before it writes anything.
std::unordered_set<std::string> EntriesOf(int dirFd);

// Whether name in the folder is a folder (not a link to one). errno is left as it was.
bool IsFolderAt(int dirFd, const std::string& name);

// Whether a store's tree may use name in the folder again for a folder saved as mbox: nothing
// is there, or what an earlier save made there: an empty file, or, for a folder with a mailbox,
// an mbox file; and beside it nothing or a folder "<name>.sbd" for its subfolders.
bool MboxFolderCanBeUsedAgain(int dirFd, const std::string& name, bool withMailbox);

// Whether the regular file name in the folder (a link at that name is not followed) holds
// exactly bytes.
bool FileHolds(int dirFd, const std::string& name, std::string_view bytes);

// Of the files taken (in the folder at path, open as dirFd), the first that holds exactly the
// messages of the file ours: for mbox the same bytes, for a .dbx mailbox the same messages its
// index lists, in the same order (its times of saving differ). Empty when none does.
std::string FileWithTheSameMessages(int dirFd, const std::string& path, const std::string& ours,
                                    const std::vector<std::string>& taken, bool dbx);

} // namespace mendora
