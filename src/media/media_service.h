#pragma once
// The host's side of the media socket: the web process's media source element asks it for the
// same answers the media scheme gives, because the web view's player admits no custom scheme.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "result.h"
#include "states.h"
#include "unique_fd.h"

namespace zorv {

// Where the web processes find the service, chosen before the service runs.
struct MediaEndpoint {
    std::string socket_name; // in the abstract namespace, without the leading NUL
    std::string token;
    // Every folder the web process reaches for media (the element's and the registry's); each
    // must be added to WebKit's sandbox when it is on.
    std::vector<std::string> sandbox_paths;
    std::string registry_folder; // empty when the registry stays GStreamer's own
};

// A fresh socket name and token, nothing else.
MediaEndpoint make_media_endpoint();

// Picks the endpoint and sets, for the web processes started later, the variables that make the
// player load the element from `exe_dir`/gst and reach the service. Only sets variables: call it
// before any thread exists, since setenv races with every other thread's getenv.
MediaEndpoint prepare_media_environment(const std::string& exe_dir);

class MediaService {
public:
    // Connections kept at once. Past it a newcomer takes the place of the oldest one still
    // without its token, else of the line idle longest; only when every line is busy is it refused.
    static constexpr std::size_t max_lines = 64;
    // Threads reading files; every connection is served by the one loop thread besides.
    static constexpr int reader_threads = 4;

    // Listens on the endpoint's socket and serves it on a thread of its own. `allowed` must
    // outlive the service.
    static Result<std::unique_ptr<MediaService>> start(const MediaEndpoint& endpoint, const Allowed& allowed);
    ~MediaService();
    MediaService(const MediaService&) = delete;
    MediaService& operator=(const MediaService&) = delete;

    const std::string& socket_name() const { return m_endpoint.socket_name; }
    const std::string& token() const { return m_endpoint.token; }
    // Body bytes handed out so far, over all connections.
    std::uint64_t bytes_served() const { return m_bytes_served.load(); }
    // Connections open now, with or without their token.
    std::size_t open_lines() const { return m_open_lines.load(); }

    struct Line;
    struct Job;

private:
    MediaService(const MediaEndpoint& endpoint, const Allowed& allowed);
    static gboolean on_listener(gint fd, GIOCondition condition, gpointer data) noexcept;
    static gboolean on_line_ready(gint fd, GIOCondition condition, gpointer data) noexcept;
    static gboolean on_line_timer(gpointer data) noexcept;
    static void run_job(gpointer job, gpointer service) noexcept;
    static gboolean on_job_done(gpointer job) noexcept;

    void accept_all();
    bool make_room();
    void receive(Line& line);
    void parse(Line& line);
    void send_answer(Line& line);
    void watch(Line& line, GIOCondition condition, std::chrono::milliseconds limit);
    void close_line(std::uint64_t id);

    MediaEndpoint m_endpoint;
    const Allowed& m_allowed;
    UniqueFd m_listener;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GSource* m_listener_source = nullptr;
    GThreadPool* m_readers = nullptr;
    std::thread m_thread;
    // Only the loop thread touches the lines; keyed by arrival, so the first is the oldest.
    std::map<std::uint64_t, std::unique_ptr<Line>> m_lines;
    std::uint64_t m_next_id = 1;
    std::atomic<std::uint64_t> m_bytes_served { 0 };
    std::atomic<std::size_t> m_open_lines { 0 };
};

} // namespace zorv
