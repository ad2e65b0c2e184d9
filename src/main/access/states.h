#pragma once
// The four host states. Each is one value behind its own mutex, held only to copy, insert, look
// up, remove or replace in memory: never during file work, and never two at once.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace zorv {

// Canonical paths are byte strings exactly as realpath returns them; they are never converted
// to text, so names that are not valid UTF-8 survive.
class PathSet {
public:
    void insert(std::string canonical)
    {
        std::lock_guard lock(m_mutex);
        m_paths.insert(std::move(canonical));
    }
    bool contains(const std::string& canonical) const
    {
        std::lock_guard lock(m_mutex);
        return m_paths.contains(canonical);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_set<std::string> m_paths;
};

struct Allowed : PathSet { };
struct Browsed : PathSet { };

class Launch {
public:
    void record(const std::string& label, std::string path)
    {
        std::lock_guard lock(m_mutex);
        m_paths[label] = std::move(path);
    }
    std::optional<std::string> take(const std::string& label)
    {
        std::lock_guard lock(m_mutex);
        auto node = m_paths.extract(label);
        if (node.empty())
            return std::nullopt;
        return std::move(node.mapped());
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_paths;
};

// A live watch; releasing it stops the watcher without waiting for its threads.
class Watch {
public:
    virtual ~Watch() = default;
};

class Watchers {
public:
    // The old watch is moved out under the lock and released after it, so the swap is the only
    // work done while holding the mutex.
    void replace(const std::string& label, std::unique_ptr<Watch> watch)
    {
        std::unique_ptr<Watch> old;
        {
            std::lock_guard lock(m_mutex);
            auto& slot = m_watches[label];
            old = std::exchange(slot, std::move(watch));
        }
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Watch>> m_watches;
};

// The four states, owned by main() for the whole run and handed to whatever needs them.
struct HostStates {
    Allowed allowed;
    Launch launch;
    Browsed browsed;
    Watchers watchers;
};

} // namespace zorv
