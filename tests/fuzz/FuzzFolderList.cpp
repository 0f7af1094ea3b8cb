// libFuzzer target: the folder list reader over any bytes. It must end, give folders only from a
// file whose header says it is a folder list, no more of them than objects fit in the file,
// and names and file names that are plain strings of the file's bytes.
#include "FuzzMailbox.h"

#include "dbx/FolderList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mendora::fuzz::CMemoryMailbox file(data, size);
    if (!file.Ok())
        return 0;
    const mendora::FolderList list = mendora::ReadFolderList(file.Path());
    const bool listed = list.state == mendora::FolderListState::Read ||
                        list.state == mendora::FolderListState::Damaged;
    if (!listed && !list.folders.empty())
        std::abort();
    if (list.folders.size() > size / 12)
        std::abort();
    for (const mendora::FolderObject& f : list.folders) {
        if (f.name.find('\0') != std::string::npos || f.fileName.find('\0') != std::string::npos)
            std::abort();
        if (f.name.size() > size || f.fileName.size() > size || f.offset + 12u > size)
            std::abort();
    }
    return 0;
}
