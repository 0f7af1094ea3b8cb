// A private folder that one engine creates for itself inside the user's temporary folder
// (mode 0700; on Windows an access list that lets in the user alone), so that fixed file names
// inside it cannot be planted by another local user. It is removed, with everything in it, when the object is destroyed.
#pragma once

#include "dbx/platform/Platform.h"

#include <string>

namespace mendora {

class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // The folder with a trailing separator; empty when it could not be created.
    const std::string& Path() const { return m_path; }

    // The user's temporary folder: $TMPDIR when set, else /tmp (on Windows the system's).
    static std::string UserTempFolder();

    // Removes every folder that a live object still owns, for a process about to end without
    // destroying them (say with a worker still holding its engine). The objects stay valid.
    static void RemoveAllNow();

private:
    std::string m_path;
};

// Creates or truncates a file for writing without following a symbolic link at its name.
// Returns the descriptor, or -1.
using platform::CreateOutputFile;

} // namespace mendora
