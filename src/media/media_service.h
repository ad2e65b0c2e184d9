#pragma once
// The host's side of the media socket: the web process's media source element asks it for the
// same answers the media scheme gives, because the web view's player admits no custom scheme.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "result.h"
#include "states.h"
#include "unique_fd.h"

namespace zorv {

class MediaService;
Result<std::unique_ptr<MediaService>> start_media_service(const std::string& exe_dir, const Allowed& allowed);

class MediaService {
public:
    // Connections served at once; a further one waits in the listen queue until one ends.
    static constexpr int max_connections = 16;

    // Makes a 0700 folder under `parent` with the socket in it and starts serving. `allowed`
    // must outlive the service.
    static Result<std::unique_ptr<MediaService>> create(const std::string& parent, const Allowed& allowed);
    ~MediaService();
    MediaService(const MediaService&) = delete;
    MediaService& operator=(const MediaService&) = delete;

    const std::string& folder() const { return m_folder; }
    const std::string& socket_path() const { return m_socket_path; }
    const std::string& token() const { return m_token; }
    // Every folder the web process reaches for media: the socket's, the element's and the
    // registry's. Each must be added to WebKit's sandbox when it is on.
    const std::vector<std::string>& sandbox_paths() const { return m_sandbox_paths; }
    // Body bytes handed out so far, over all connections.
    std::uint64_t bytes_served() const { return m_bytes_served.load(); }

private:
    friend Result<std::unique_ptr<MediaService>> start_media_service(const std::string&, const Allowed&);
    MediaService(const Allowed& allowed)
        : m_allowed(allowed)
    {
    }
    void serve_connections() noexcept;
    void serve_one(int fd);
    bool track(int fd);
    void untrack(int fd);

    const Allowed& m_allowed;
    std::string m_folder;
    std::string m_socket_path;
    // The GStreamer registry, when it is kept in the service's folder and goes with it.
    std::string m_registry_path;
    std::string m_token;
    std::vector<std::string> m_sandbox_paths;
    UniqueFd m_listener;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_stopping { false };
    std::atomic<std::uint64_t> m_bytes_served { 0 };
    std::mutex m_mutex;
    std::set<int> m_open; // connections being served, shut down when the service stops
};

// Starts the service under $XDG_RUNTIME_DIR (or a private folder in /tmp) and sets, for the web
// processes started later, the variables that make the player load the element from
// `exe_dir`/gst and reach this service. Call before WebKit starts any web process.
Result<std::unique_ptr<MediaService>> start_media_service(const std::string& exe_dir, const Allowed& allowed);

} // namespace zorv
