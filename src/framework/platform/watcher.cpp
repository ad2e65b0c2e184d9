/*
 * Watches folders with inotify on a detached thread and turns kernel records into WatchEvent items
 * sent through a channel. create opens an inotify instance and an eventfd, then starts run with
 * its own shared_ptr to Shared. watch adds a watch and records its descriptor-to-folder mapping
 * under the mutex; classify, on the thread, looks each record's descriptor up there to build paths
 * and pairs rename halves by cookie. The destructor only writes the eventfd; the thread sees it,
 * returns, and drops its reference.
 */
#include "watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "unique_fd.h"

namespace zorv {

// What the watcher's thread needs after the Watcher is gone: it holds its own reference, so the
// descriptors close, and every watch ends, only once the thread has stopped reading them.
struct Watcher::Shared {
    UniqueFd inotify;
    UniqueFd wake;
    std::mutex mutex;
    // Watch descriptor to the absolute folder it was added for: written by watch, read and pruned
    // by classify.
    std::map<int, std::string> folders;
};

namespace {

// Opening and reading are left out: they change nothing on disk.
constexpr std::uint32_t s_watch_mask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string describe(int code)
{
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// A '/' is added only when missing, so "/" and "a" give "/a" and "/x/" and "a" give "/x/a".
std::string join(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::vector<WatchEvent> classify(Watcher::Shared& shared, const char* buffer, std::size_t length)
{
    std::vector<WatchEvent> events;
    // A rename within the folder arrives as a from and a to with one cookie, usually in one read.
    std::unordered_map<std::uint32_t, std::size_t> moves;
    // Each record is a fixed header followed by len bytes of NUL-padded name; the loop ends once a
    // full header no longer fits in the bytes read.
    for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
        const auto* raw = reinterpret_cast<const inotify_event*>(buffer + at);
        at += sizeof(inotify_event) + raw->len;
        std::uint32_t mask = raw->mask;
        // Handled before the lookup, which would find no folder for an overflow record.
        if (mask & IN_Q_OVERFLOW) {
            events.push_back({ ChangeKind::other, ChangeDetail::overflow, {} });
            continue;
        }
        std::string folder;
        {
            std::lock_guard lock(shared.mutex);
            auto found = shared.folders.find(raw->wd);
            // Records for a descriptor not in the map are dropped.
            if (found == shared.folders.end())
                continue;
            folder = found->second;
            // IN_IGNORED means the kernel ended the watch, so its entry goes and nothing is
            // reported.
            if (mask & IN_IGNORED) {
                shared.folders.erase(found);
                continue;
            }
        }
        std::string path
            = raw->len ? join(folder, std::string_view(raw->name, ::strnlen(raw->name, raw->len))) : folder;
        ChangeDetail entry = (mask & IN_ISDIR) ? ChangeDetail::folder : ChangeDetail::file;
        // The first matching bit in this order decides, so a record with several bits set gives
        // one event.
        if (mask & IN_CREATE) {
            events.push_back({ ChangeKind::create, entry, { std::move(path) } });
        } else if (mask & IN_MODIFY) {
            events.push_back({ ChangeKind::modify, ChangeDetail::content, { std::move(path) } });
        } else if (mask & IN_ATTRIB) {
            events.push_back({ ChangeKind::modify, ChangeDetail::attributes, { std::move(path) } });
        } else if (mask & IN_CLOSE_WRITE) {
            events.push_back({ ChangeKind::access, ChangeDetail::close_write, { std::move(path) } });
        } else if (mask & IN_MOVED_FROM) {
            // Remembers the from event's index by cookie so a to later in the same buffer folds
            // into it; a from without a matching to stays rename_from.
            moves[raw->cookie] = events.size();
            events.push_back({ ChangeKind::modify, ChangeDetail::rename_from, { std::move(path) } });
        } else if (mask & IN_MOVED_TO) {
            auto from = moves.find(raw->cookie);
            if (from != moves.end()) {
                // The earlier event becomes rename_both with paths [from, to], and no second event
                // is added.
                WatchEvent& both = events[from->second];
                both.detail = ChangeDetail::rename_both;
                both.paths.push_back(std::move(path));
                moves.erase(from);
            } else {
                events.push_back({ ChangeKind::modify, ChangeDetail::rename_to, { std::move(path) } });
            }
        } else if (mask & IN_DELETE) {
            events.push_back({ ChangeKind::remove, entry, { std::move(path) } });
        } else if (mask & IN_DELETE_SELF) {
            events.push_back({ ChangeKind::remove, ChangeDetail::folder, { std::move(path) } });
        } else if (mask & IN_MOVE_SELF) {
            events.push_back({ ChangeKind::modify, ChangeDetail::rename_from, { std::move(path) } });
        } else if (mask & IN_UNMOUNT) {
            events.push_back({ ChangeKind::other, ChangeDetail::any, { std::move(path) } });
        }
    }
    return events;
}

void run(std::shared_ptr<Watcher::Shared> shared, WatchSink sink)
{
    // Aligned for inotify_event so classify reads its headers at aligned addresses.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = { { shared->inotify.get(), POLLIN, 0 }, { shared->wake.get(), POLLIN, 0 } };
    for (;;) {
        // No timeout: the thread sleeps until inotify or the eventfd is ready; EINTR retries,
        // other failures are reported and end the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            sink.send(WatchError { "The watcher could not wait: " + describe(errno) });
            return;
        }
        // Released: what is still unread belongs to nobody.
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            ssize_t length = ::read(fds[0].fd, buffer, sizeof buffer);
            if (length < 0) {
                // The instance is non-blocking, so a read with nothing left gives EAGAIN and the
                // loop polls again.
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                sink.send(WatchError { "The watcher could not read: " + describe(errno) });
                return;
            }
            for (auto& event : classify(*shared, buffer, static_cast<std::size_t>(length))) {
                // When send returns false the thread ends and the rest of this batch is dropped.
                if (!sink.send(std::move(event)))
                    return;
            }
        } else if (fds[0].revents) {
            sink.send(WatchError { "The watcher lost its inotify instance." });
            return;
        }
    }
}

} // namespace

Result<std::unique_ptr<Watcher>> Watcher::create(WatchSink sink)
{
    auto shared = std::make_shared<Shared>();
    // On any failure below, create returns early and the partly built Shared is released with it.
    shared->inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!shared->inotify)
        return make_error(describe(errno));
    shared->wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!shared->wake)
        return make_error(describe(errno));
    try {
        // The thread takes its own copy of shared, which keeps both descriptors alive after
        // detach; std::thread throws system_error when no thread can start.
        std::thread(run, shared, std::move(sink)).detach();
    } catch (const std::system_error& error) {
        return make_error(describe(error.code().value()));
    }
    return std::unique_ptr<Watcher>(new Watcher(std::move(shared)));
}

Watcher::~Watcher()
{
    // Any write makes the eventfd readable, and readiness is all run checks.
    std::uint64_t one = 1;
    // The eventfd counter cannot overflow from one write, and a failure here leaves nothing to do.
    [[maybe_unused]] auto written = ::write(m_shared->wake.get(), &one, sizeof one);
}

Result<void> Watcher::watch(const std::string& folder)
{
    std::string absolute = folder;
    // An empty folder means the working folder itself.
    if (absolute.empty() || absolute.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return make_error(describe(errno));
        absolute = folder.empty() ? std::string(cwd) : join(cwd, folder);
    }
    // Held across the add so that the thread never reads an event for a watch it cannot name.
    std::lock_guard lock(m_shared->mutex);
    // The lock is already held here, so classify waits until the new descriptor is in the map.
    int wd = ::inotify_add_watch(m_shared->inotify.get(), absolute.c_str(), s_watch_mask);
    if (wd < 0)
        return make_error(describe(errno));
    // Adding the same folder again returns the same descriptor, so this overwrites its entry.
    m_shared->folders[wd] = std::move(absolute);
    return {};
}

} // namespace zorv
