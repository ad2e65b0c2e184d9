#include "watching.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "access.h"

namespace zorv {

namespace {

constexpr std::string_view s_changed_event = "file:changed";

// The Watchers state owns this; dropping it releases the watcher, which does not wait.
class FolderWatch final : public Watch {
public:
    explicit FolderWatch(std::unique_ptr<Watcher> watcher)
        : m_watcher(std::move(watcher))
    {
    }

private:
    std::unique_ptr<Watcher> m_watcher;
};

bool emit_changed(Host& host)
{
    return host.emit_all(s_changed_event, "null").ok();
}

} // namespace

bool counts_as_change(const WatchEvent& event, std::string_view name)
{
    if (event.kind != ChangeKind::create && event.kind != ChangeKind::modify)
        return false;
    for (const auto& path : event.paths) {
        // A path with no final name (the root, a trailing "..") gives "", which no name equals.
        if (!name.empty() && name_text(path) == name)
            return true;
    }
    return false;
}

bool Debounce::change(Clock::time_point now)
{
    if (now - m_last_emit >= interval) {
        m_last_emit = now;
        m_owed = false;
        return true;
    }
    m_owed = true;
    return false;
}

std::optional<Debounce::Clock::time_point> Debounce::due() const
{
    if (!m_owed)
        return std::nullopt;
    return m_last_emit + interval;
}

bool Debounce::tick(Clock::time_point now)
{
    if (!m_owed || now - m_last_emit < interval)
        return false;
    m_last_emit = now;
    m_owed = false;
    return true;
}

void forward_changes(WatchSource source, Host& host, std::string name)
{
    using Clock = Debounce::Clock;
    Debounce debounce(Clock::now());
    for (;;) {
        std::optional<WatchItem> item;
        if (auto due = debounce.due()) {
            auto outcome = source.receive_until(*due, item);
            if (outcome == WatchSource::Outcome::closed) {
                // The watch was retired mid-burst: its last state is still owed to the pages.
                std::this_thread::sleep_until(*due);
                if (debounce.tick(Clock::now()))
                    emit_changed(host);
                return;
            }
            if (outcome == WatchSource::Outcome::timed_out) {
                if (debounce.tick(Clock::now()) && !emit_changed(host))
                    return;
                continue;
            }
        } else {
            item = source.receive();
            if (!item)
                return;
        }
        const auto* event = std::get_if<WatchEvent>(&*item);
        if (!event || !counts_as_change(*event, name))
            continue;
        if (debounce.change(Clock::now()) && !emit_changed(host))
            return;
    }
}

Reply watch_file(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    if (!is_allowed(context.allowed, path))
        return error_reply("That file was not opened by you.");
    // Folder and name come from the path as sent, so a link is followed under its own name. A bare
    // name's folder is the empty text, the working folder, which the watcher takes as it is; only
    // the root and the empty path have no folder at all.
    std::string folder = parent_text(path);
    if (folder.empty() && (path.empty() || path.front() == '/'))
        return error_reply("That file has no folder.");
    std::string name = name_text(path);
    if (name.empty())
        return error_reply("That path has no name.");

    auto [sink, source] = make_channel<WatchItem>();
    auto watcher = Watcher::create(std::move(sink));
    if (!watcher)
        return error_reply("This file cannot be watched: " + watcher.error().message);
    if (auto watched = (*watcher)->watch(folder); !watched)
        return error_reply("That folder cannot be watched: " + watched.error().message);
    try {
        std::thread(forward_changes, std::move(source), std::ref(context.host), std::move(name)).detach();
    } catch (const std::system_error& error) {
        return error_reply("This file cannot be watched: " + os_error_text(error.code().value()));
    }
    context.watchers.replace(context.window_label, std::make_unique<FolderWatch>(std::move(*watcher)));
    return json_null();
}

} // namespace zorv
