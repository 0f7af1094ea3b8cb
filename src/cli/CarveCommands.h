// The command line's --carve commands: mail from any file, a disk image or its unallocated space,
// or a mailbox whose offsets no longer match its place (bytes missing or added in front). The
// file is searched once for block headers (dbx/Carve.h); each mailbox found is recovered as a
// mailbox of its own, read through a view of the file.
#pragma once

#include "catalogue/SaveWriters.h"

#include <string>

namespace mendora::cli {

// Prints every message of every mailbox found, with where its first block lies in the file and
// the shift of its mailbox. 0 done (also when nothing is found), 1 the file cannot be read.
int ScanCarve(const std::string& file, bool json, TextForm form);

// Saves the messages of the scope of every mailbox found into dir (created when missing): per
// mailbox one mbox file, or one folder of .eml files, named after the file and the mailbox's
// number and position.
int SaveCarve(const std::string& file, SaveFormat format, SaveScope scope, const std::string& dir,
              TextForm form);

} // namespace mendora::cli
