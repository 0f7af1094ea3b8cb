#include "catalogue/Store.h"

#include "catalogue/SaveAgain.h"
#include "catalogue/Utf8.h"
#include "dbx/DbxHeader.h"
#include "dbx/SourceFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace mendora {

namespace {

// Folders nested deeper than this hang under their ancestor at this depth, so that paths stay
// within what file systems take.
constexpr std::size_t kMaxDepth = 16;
constexpr unsigned kMaxNumber = 1000000;
constexpr std::size_t kNone = StoreFolder::npos;

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The last part of a stored file name (the client stores bare names; a path is not followed).
std::string_view BaseName(std::string_view name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string Stem(const std::string& file)
{
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// Whether the file's header names another file of a store than a mailbox.
bool IsOtherStoreFile(const std::string& path)
{
    CSourceFile file;
    if (!file.Open(path))
        return false; // the save says why it cannot be read
    std::array<std::uint8_t, DbxHeader::kSize> bytes{};
    try {
        file.ReadAt(0, bytes.data(), bytes.size());
    } catch (const CReadError&) {
        return false;
    }
    return DbxHeader::Decode(bytes).IsOtherStoreFile();
}

// The parent each folder of the list hangs under in the saved tree (kNone: at the top). A folder
// whose parent is missing, is the top folder, or lies on a cycle of parents is at the top.
std::vector<std::size_t> TreeParents(const std::vector<FolderObject>& list)
{
    const std::size_t n = list.size();
    std::unordered_map<std::uint32_t, std::size_t> byId;
    for (std::size_t k = 0; k < n; ++k)
        byId.emplace(list[k].id, k);
    std::vector<std::size_t> parent(n, kNone);
    for (std::size_t k = 0; k < n; ++k) {
        if (list[k].IsTop())
            continue;
        const auto it = byId.find(list[k].parentId);
        if (it != byId.end() && it->second != k && !list[it->second].IsTop())
            parent[k] = it->second;
    }
    // Cycles: follow the parents from each folder not yet seen; reaching a folder on the current
    // walk closes a cycle, whose folders all go to the top.
    std::vector<std::uint8_t> state(n, 0); // 0 not seen, 1 on the current walk, 2 done
    for (std::size_t k = 0; k < n; ++k) {
        std::vector<std::size_t> walk;
        std::size_t at = k;
        while (at != kNone && state[at] == 0) {
            state[at] = 1;
            walk.push_back(at);
            at = parent[at];
        }
        if (at != kNone && state[at] == 1) {
            std::size_t c = at;
            do {
                const std::size_t next = parent[c];
                parent[c] = kNone;
                c = next;
            } while (c != at && c != kNone);
        }
        for (std::size_t w : walk)
            state[w] = 2;
    }
    // Depth: the folders are now a forest. A folder too deep hangs under its ancestor at the
    // deepest level kept.
    std::vector<std::size_t> depth(n, kNone);
    for (std::size_t k = 0; k < n; ++k) {
        std::vector<std::size_t> walk;
        std::size_t at = k;
        while (at != kNone && depth[at] == kNone) {
            walk.push_back(at);
            at = parent[at];
        }
        std::size_t d = at == kNone ? 0 : depth[at] + 1;
        for (auto it = walk.rbegin(); it != walk.rend(); ++it)
            depth[*it] = d++;
    }
    std::vector<std::size_t> placed = parent;
    for (std::size_t k = 0; k < n; ++k) {
        if (depth[k] <= kMaxDepth)
            continue;
        std::size_t at = k;
        while (depth[at] > kMaxDepth - 1)
            at = parent[at];
        placed[k] = at;
    }
    return placed;
}

} // namespace

std::string FolderNameUtf8(std::string_view stored)
{
    bool wellFormed = true;
    for (std::size_t i = 0; i < stored.size() && wellFormed;) {
        const std::size_t n = Utf8SequenceLength(stored, i);
        wellFormed = n != 0;
        i += n;
    }
    if (wellFormed)
        return std::string(stored);
    // Windows-1252's 0x80..0x9F; 0 where it defines no character.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    for (char ch : stored) {
        const auto b = static_cast<unsigned char>(ch);
        char32_t cp = b;
        if (b >= 0x80 && b < 0xA0)
            cp = kHigh[b - 0x80];
        if (cp == 0) {
            out.push_back('_');
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool ReadStore(const std::string& folder, Store& store, std::string& error)
{
    namespace fs = std::filesystem;
    store = Store{};
    store.path = folder;

    // The .dbx files, by name.
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code fileEc;
        if (Lower(entry.path().extension().string()) == ".dbx" && entry.is_regular_file(fileEc))
            files.push_back(name);
    }
    if (ec) {
        error = "Cannot read the folder " + folder + ": " + ec.message();
        return false;
    }
    std::sort(files.begin(), files.end());

    std::vector<StoreMailbox> candidates;
    std::unordered_map<std::string, std::size_t> byLowerName;
    std::string listPath;
    for (const std::string& file : files) {
        const std::string path = Join(folder, file);
        if (!store.hasFolderList && Lower(file) == Lower(kFolderListFile)) {
            store.hasFolderList = true;
            listPath = path;
            store.otherFiles.push_back(file);
            continue;
        }
        if (IsOtherStoreFile(path)) {
            store.otherFiles.push_back(file);
            continue;
        }
        StoreMailbox m;
        m.file = file;
        m.path = path;
        std::error_code sizeEc;
        const std::uintmax_t size = fs::file_size(path, sizeEc);
        m.size = sizeEc ? 0 : static_cast<std::uint64_t>(size);
        byLowerName.emplace(Lower(file), candidates.size());
        candidates.push_back(std::move(m));
    }

    const FolderList list = store.hasFolderList ? ReadFolderList(listPath) : FolderList{};
    store.folderList = list.state;

    // Each mailbox goes to the first folder that names it.
    std::vector<std::size_t> mailboxOf(list.folders.size(), kNone);
    std::vector<bool> claimed(candidates.size(), false);
    for (std::size_t k = 0; k < list.folders.size(); ++k) {
        const std::string_view file = BaseName(list.folders[k].fileName);
        if (file.empty())
            continue;
        const auto it = byLowerName.find(Lower(file));
        if (it == byLowerName.end() || claimed[it->second])
            continue;
        claimed[it->second] = true;
        mailboxOf[k] = it->second;
    }

    // The folders that hold a mailbox or lead to one, in the client's tree order.
    const std::vector<std::size_t> parent = TreeParents(list.folders);
    std::vector<bool> kept(list.folders.size(), false);
    for (std::size_t k = 0; k < list.folders.size(); ++k)
        if (mailboxOf[k] != kNone)
            for (std::size_t at = k; at != kNone && !kept[at]; at = parent[at])
                kept[at] = true;
    std::vector<std::vector<std::size_t>> children(list.folders.size());
    std::vector<std::size_t> roots;
    for (std::size_t k = 0; k < list.folders.size(); ++k) {
        if (!kept[k])
            continue;
        (parent[k] == kNone ? roots : children[parent[k]]).push_back(k);
    }
    const auto addMailbox = [&](std::size_t candidate, std::size_t folderIndex, bool named) {
        StoreMailbox m = candidates[candidate];
        m.folder = folderIndex;
        m.named = named;
        store.folders[folderIndex].mailbox = store.mailboxes.size();
        store.mailboxes.push_back(std::move(m));
    };
    // Depth first, without recursion: (list index, parent in store.folders).
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
        stack.emplace_back(*it, kNone);
    while (!stack.empty()) {
        const auto [k, up] = stack.back();
        stack.pop_back();
        const FolderObject& f = list.folders[k];
        StoreFolder out;
        out.name = FolderNameUtf8(f.name);
        if (out.name.empty())
            out.name = mailboxOf[k] != kNone ? Stem(candidates[mailboxOf[k]].file)
                                             : "Folder " + std::to_string(f.id);
        out.parent = up;
        const std::size_t index = store.folders.size();
        store.folders.push_back(std::move(out));
        if (mailboxOf[k] != kNone)
            addMailbox(mailboxOf[k], index, true);
        for (auto it = children[k].rbegin(); it != children[k].rend(); ++it)
            stack.emplace_back(*it, index);
    }

    // The mailboxes no folder names, at the top under their file names.
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (claimed[c])
            continue;
        StoreFolder out;
        out.name = FolderNameUtf8(Stem(candidates[c].file));
        store.folders.push_back(std::move(out));
        addMailbox(c, store.folders.size() - 1, false);
    }
    return true;
}

std::vector<std::string> FolderNames(const Store& store, std::size_t folder)
{
    std::vector<std::string> names;
    for (std::size_t at = folder; at != kNone && names.size() <= store.folders.size();
         at = store.folders[at].parent)
        names.push_back(store.folders[at].name);
    std::reverse(names.begin(), names.end());
    return names;
}

Store WithMailboxes(const Store& store, const std::vector<bool>& keep)
{
    Store out = store;
    out.folders.clear();
    out.mailboxes.clear();
    std::vector<std::size_t> mailboxAt(store.mailboxes.size(), kNone);
    for (std::size_t i = 0; i < store.mailboxes.size(); ++i)
        if (i < keep.size() && keep[i]) {
            mailboxAt[i] = out.mailboxes.size();
            out.mailboxes.push_back(store.mailboxes[i]);
        }
    // A folder stays when it holds a kept mailbox or is the parent of one that stays; parents
    // come before their children, so one pass from the end marks them all.
    std::vector<bool> stays(store.folders.size(), false);
    for (std::size_t i = store.folders.size(); i-- > 0;) {
        const StoreFolder& f = store.folders[i];
        if (f.mailbox != kNone && mailboxAt[f.mailbox] != kNone)
            stays[i] = true;
        if (stays[i] && f.parent != kNone)
            stays[f.parent] = true;
    }
    std::vector<std::size_t> folderAt(store.folders.size(), kNone);
    for (std::size_t i = 0; i < store.folders.size(); ++i) {
        if (!stays[i])
            continue;
        StoreFolder f = store.folders[i];
        f.parent = f.parent == kNone ? kNone : folderAt[f.parent];
        f.mailbox = f.mailbox == kNone ? kNone : mailboxAt[f.mailbox];
        folderAt[i] = out.folders.size();
        out.folders.push_back(f);
    }
    for (StoreMailbox& m : out.mailboxes)
        m.folder = folderAt[m.folder];
    return out;
}

std::string FolderPath(const Store& store, std::size_t folder)
{
    std::string path;
    for (const std::string& name : FolderNames(store, folder))
        path += (path.empty() ? "" : "/") + name;
    return path;
}

bool MakeStoreTree(const Store& store, SaveFormat format, const std::string& dir,
                   std::vector<StoreTarget>& targets, std::string& error)
{
    const bool mbox = format == SaveFormat::SaveAsMbox;
    targets.assign(store.mailboxes.size(), StoreTarget{});

    // A folder that holds others: its path, an open descriptor, and the names given in it.
    struct Container {
        std::string path;
        int fd = -1;
        std::set<std::string> used; // lower case, so that no two differ by case alone
    };
    std::vector<Container> containers; // [0] is dir; then one per folder that has children
    std::vector<std::size_t> containerOf(store.folders.size(), kNone); // of a folder's children
    std::vector<std::string> nameOf(store.folders.size());
    struct Closer {
        std::vector<Container>& c;
        ~Closer()
        {
            for (Container& x : c)
                if (x.fd >= 0)
                    ::close(x.fd);
        }
    } closer{containers};

    const auto fail = [&](const std::string& what, const std::string& in) {
        error = "Cannot create " + what + " in " + in + ": " + std::strerror(errno);
        return false;
    };
    containers.push_back({dir, ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), {}});
    if (containers[0].fd < 0) {
        error = "Cannot write to " + dir + ": " + std::strerror(errno);
        return false;
    }
    const auto exists = [](int fd, const std::string& name) {
        struct stat st {};
        return ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    };

    for (std::size_t i = 0; i < store.folders.size(); ++i) {
        const StoreFolder& folder = store.folders[i];
        std::size_t into = 0;
        if (folder.parent != kNone) {
            const std::size_t p = folder.parent;
            if (containerOf[p] == kNone) {
                // The parent's subfolders: "<file>.sbd" beside its mbox file, or its own folder.
                const std::size_t grand = store.folders[p].parent;
                Container& holder = containers[grand == kNone ? 0 : containerOf[grand]];
                const std::string sub = mbox ? nameOf[p] + ".sbd" : nameOf[p];
                if (mbox && ::mkdirat(holder.fd, sub.c_str(), 0700) != 0 && errno != EEXIST)
                    return fail(sub, holder.path);
                const int fd = ::openat(holder.fd, sub.c_str(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0)
                    return fail(sub, holder.path);
                containers.push_back({Join(holder.path, sub), fd, {}});
                containerOf[p] = containers.size() - 1;
            }
            into = containerOf[p];
        }
        Container& c = containers[into];
        std::string name;
        unsigned n = 1;
        for (; n < kMaxNumber; ++n) {
            name = mbox ? MboxFileName(folder.name, n) : SafeFileName(folder.name, "", n);
            if (c.used.count(Lower(name)) != 0)
                continue;
            // What an earlier save made here is used again (SaveAgain.h).
            if (mbox) {
                if (!MboxFolderCanBeUsedAgain(c.fd, name, folder.mailbox != kNone))
                    continue;
                if (folder.mailbox != kNone || exists(c.fd, name))
                    break; // the save makes the file, or an earlier one made it
                const int fd = ::openat(c.fd, name.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    ::close(fd);
                    break;
                }
            } else if (::mkdirat(c.fd, name.c_str(), 0700) == 0 || IsFolderAt(c.fd, name)) {
                break;
            }
            if (errno != EEXIST)
                return fail(name, c.path);
        }
        if (n == kMaxNumber) {
            error = "No free name for " + folder.name + " in " + c.path;
            return false;
        }
        c.used.insert(Lower(name));
        nameOf[i] = name;
        if (folder.mailbox != kNone)
            targets[folder.mailbox] = mbox ? StoreTarget{c.path, name}
                                           : StoreTarget{Join(c.path, name), folder.name};
    }
    return true;
}

} // namespace mendora
