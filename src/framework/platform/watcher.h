#pragma once
// A file-system watcher on inotify: it watches folders (never their subfolders) from a thread of
// its own and puts what it sees into a channel, one item per change.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "channel.h"
#include "result.h"

namespace zorv {

enum class ChangeKind { any, access, create, modify, remove, other };

enum class ChangeDetail {
    any,
    file, // create, remove
    folder, // create, remove
    content, // modify
    attributes, // modify: permissions, owner, times, links
    rename_from, // modify: moved away from the path
    rename_to, // modify: moved onto the path
    rename_both, // modify: paths are [from, to]
    close_write, // access
    overflow, // other: the kernel's queue overflowed and changes were lost
};

struct WatchEvent {
    ChangeKind kind = ChangeKind::any;
    ChangeDetail detail = ChangeDetail::any;
    // The watched folder joined with the name the kernel reported, or the folder itself for a
    // change to the folder; none for an overflow.
    std::vector<std::string> paths;
};

struct WatchError {
    std::string description;
};

using WatchItem = std::variant<WatchEvent, WatchError>;
using WatchSink = Sender<WatchItem>;
using WatchSource = Receiver<WatchItem>;

class Watcher {
public:
    // Starts the watcher's thread. Fails when an inotify instance, a descriptor or a thread
    // cannot be had.
    static Result<std::unique_ptr<Watcher>> create(WatchSink sink);

    // Signals the thread and returns at once; the thread closes the sink as it ends.
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Watches one folder, not its subfolders; a relative folder is taken from the working folder.
    Result<void> watch(const std::string& folder);

    struct Shared;

private:
    explicit Watcher(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    std::shared_ptr<Shared> m_shared;
};

} // namespace zorv
