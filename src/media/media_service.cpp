#include "media_service.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "access.h"
#include "media_wire.h"
#include "random_bytes.h"
#include "serve_media.h"
#include "user_folders.h"

namespace zorv {

namespace wire = media_wire;
using Clock = std::chrono::steady_clock;

// One connection. Idle, it costs its descriptor and one timer; it holds a reader thread only
// while the file work for its request runs.
struct MediaService::Line {
    MediaService* service = nullptr;
    std::uint64_t id = 0;
    UniqueFd fd;
    bool trusted = false; // the token has arrived
    bool busy = false; // a request is with the readers
    std::string input; // received, not yet taken apart
    std::string output; // the answer's head and body, from `sent` on still to go
    std::size_t sent = 0;
    std::uint64_t body_bytes = 0;
    Clock::time_point last_used = Clock::now();
    GSource* watch = nullptr;
    GSource* timer = nullptr;

    void drop_sources()
    {
        for (GSource** source : { &watch, &timer })
            if (*source) {
                g_source_destroy(*source);
                g_source_unref(*source);
                *source = nullptr;
            }
    }
    ~Line() { drop_sources(); }
};

struct MediaService::Job {
    MediaService* service = nullptr;
    std::uint64_t line = 0;
    std::string address;
    std::optional<std::string> range;
    SchemeResponse response;
};

namespace {

// Compares without stopping at the first difference, so timing tells nothing about the token.
bool same_token(std::string_view given, std::string_view expected)
{
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

socklen_t abstract_address(const std::string& name, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// The answer as the wire carries it, head and body in one buffer so it leaves in few writes.
std::string encode(const SchemeResponse& response)
{
    std::string out;
    wire::put_u32(out, static_cast<std::uint32_t>(response.status));
    wire::put_u32(out, static_cast<std::uint32_t>(response.headers.size()));
    for (const auto& [name, value] : response.headers) {
        wire::put_text(out, name);
        wire::put_text(out, value);
    }
    wire::put_u64(out, response.body.size());
    out.append(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    return out;
}

void free_job(gpointer job) noexcept
{
    delete static_cast<MediaService::Job*>(job);
}

} // namespace

MediaEndpoint make_media_endpoint()
{
    MediaEndpoint endpoint;
    endpoint.socket_name = "zorv-media-" + random_hex(16);
    endpoint.token = random_hex(wire::token_length / 2);
    return endpoint;
}

MediaEndpoint prepare_media_environment(const std::string& exe_dir)
{
    MediaEndpoint endpoint = make_media_endpoint();
    std::string plugins = exe_dir + "/gst";
    endpoint.sandbox_paths.push_back(plugins);
    if (const char* earlier = std::getenv("GST_PLUGIN_PATH_1_0"); earlier && *earlier)
        plugins += std::string(":") + earlier;
    std::string protocols = wire::scheme;
    if (const char* earlier = std::getenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS"); earlier && *earlier)
        protocols = std::string(earlier) + "," + protocols;
    // Other GStreamer programs rewrite the shared registry without our element, which would make
    // every start rescan all plug-ins. Without a usable cache folder GStreamer keeps its own, in
    // the folders the framework gives GLib. (GLib's own cache folder is not asked here: it is read
    // once and kept, before the framework has settled it.)
    if (auto cache = user_folder(UserFolder::cache)) {
        endpoint.registry_folder = *cache + "/zorv";
        endpoint.sandbox_paths.push_back(endpoint.registry_folder);
        ::setenv("GST_REGISTRY", (endpoint.registry_folder + "/gstreamer-registry.bin").c_str(), 0);
    }
    ::setenv("GST_PLUGIN_PATH_1_0", plugins.c_str(), 1);
    ::setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", protocols.c_str(), 1);
    ::setenv(wire::socket_variable, endpoint.socket_name.c_str(), 1);
    ::setenv(wire::token_variable, endpoint.token.c_str(), 1);
    return endpoint;
}

MediaService::MediaService(const MediaEndpoint& endpoint, const Allowed& allowed)
    : m_endpoint(endpoint)
    , m_allowed(allowed)
{
}

Result<std::unique_ptr<MediaService>> MediaService::start(const MediaEndpoint& endpoint, const Allowed& allowed)
{
    std::unique_ptr<MediaService> service(new MediaService(endpoint, allowed));
    if (endpoint.socket_name.empty() || endpoint.socket_name.size() + 1 > sizeof(sockaddr_un::sun_path))
        return make_error("The media socket's name is unusable: " + endpoint.socket_name);
    if (!endpoint.registry_folder.empty())
        g_mkdir_with_parents(endpoint.registry_folder.c_str(), 0700);

    // An abstract name has no file and no folder: it vanishes with the process, however it ends.
    // Anyone on the machine may connect, so every peer is checked by account and by token.
    sockaddr_un address;
    socklen_t length = abstract_address(endpoint.socket_name, address);
    service->m_listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!service->m_listener)
        return make_error("The media socket could not be made: " + os_error_text(errno));
    if (::bind(service->m_listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(service->m_listener.get(), 128) != 0)
        return make_error("The media socket could not be opened: " + os_error_text(errno));

    service->m_context = g_main_context_new();
    service->m_loop = g_main_loop_new(service->m_context, FALSE);
    service->m_readers = g_thread_pool_new(run_job, service.get(), reader_threads, FALSE, nullptr);
    service->m_listener_source = g_unix_fd_source_new(service->m_listener.get(), G_IO_IN);
    g_source_set_callback(service->m_listener_source, G_SOURCE_FUNC(on_listener), service.get(), nullptr);
    g_source_attach(service->m_listener_source, service->m_context);
    try {
        service->m_thread = std::thread([raw = service.get()] {
            g_main_context_push_thread_default(raw->m_context);
            g_main_loop_run(raw->m_loop);
            g_main_context_pop_thread_default(raw->m_context);
        });
    } catch (const std::system_error& error) {
        return make_error(std::string("The media service's thread could not start: ") + error.what());
    }
    return service;
}

MediaService::~MediaService()
{
    if (m_loop)
        g_main_loop_quit(m_loop);
    if (m_thread.joinable())
        m_thread.join();
    // Requests already with the readers finish; their answers are dropped with the context.
    if (m_readers)
        g_thread_pool_free(m_readers, FALSE, TRUE);
    m_lines.clear();
    if (m_listener_source) {
        g_source_destroy(m_listener_source);
        g_source_unref(m_listener_source);
    }
    if (m_loop)
        g_main_loop_unref(m_loop);
    if (m_context)
        g_main_context_unref(m_context);
}

gboolean MediaService::on_listener(gint, GIOCondition, gpointer data) noexcept
{
    static_cast<MediaService*>(data)->accept_all();
    return G_SOURCE_CONTINUE;
}

void MediaService::accept_all()
{
    for (;;) {
        UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors: the rest wait in the queue until a line closes or times out;
            // the pause keeps the loop from spinning on a listener that stays readable.
            if (errno == EMFILE || errno == ENFILE)
                g_usleep(20'000);
            return;
        }
        ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
            continue;
        if (!make_room())
            continue;
        auto line = std::make_unique<Line>();
        line->service = this;
        line->id = m_next_id++;
        line->fd = std::move(fd);
        Line& added = *line;
        m_lines.emplace(added.id, std::move(line));
        m_open_lines = m_lines.size();
        watch(added, G_IO_IN, wire::token_deadline);
        // The element writes its token with the connection, so it is usually here already; taking
        // it now keeps a burst of strangers from pushing an honest line out before it is read.
        receive(added);
    }
}

// Room for one more line: the oldest line without its token goes first, then the line idle
// longest. A line with a request under way is never dropped for a newcomer.
bool MediaService::make_room()
{
    if (m_lines.size() < max_lines)
        return true;
    std::uint64_t victim = 0;
    for (const auto& [id, line] : m_lines)
        if (!line->trusted) {
            victim = id;
            break;
        }
    if (!victim) {
        Clock::time_point oldest = Clock::time_point::max();
        for (const auto& [id, line] : m_lines)
            if (!line->busy && line->output.empty() && line->last_used < oldest) {
                oldest = line->last_used;
                victim = id;
            }
    }
    if (!victim)
        return false;
    close_line(victim);
    return true;
}

void MediaService::watch(Line& line, GIOCondition condition, std::chrono::milliseconds limit)
{
    line.drop_sources();
    line.watch = g_unix_fd_source_new(line.fd.get(), condition);
    g_source_set_callback(line.watch, G_SOURCE_FUNC(on_line_ready), &line, nullptr);
    g_source_attach(line.watch, m_context);
    line.timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(line.timer, on_line_timer, &line, nullptr);
    g_source_attach(line.timer, m_context);
}

void MediaService::close_line(std::uint64_t id)
{
    m_lines.erase(id);
    m_open_lines = m_lines.size();
}

gboolean MediaService::on_line_timer(gpointer data) noexcept
{
    auto& line = *static_cast<Line*>(data);
    line.service->close_line(line.id);
    return G_SOURCE_REMOVE;
}

gboolean MediaService::on_line_ready(gint, GIOCondition condition, gpointer data) noexcept
{
    auto& line = *static_cast<Line*>(data);
    MediaService& service = *line.service;
    if (condition & G_IO_OUT)
        service.send_answer(line);
    else
        service.receive(line);
    // Whatever became of the line, its sources were replaced or destroyed through it.
    return G_SOURCE_CONTINUE;
}

void MediaService::receive(Line& line)
{
    // A stranger gets no more than a token's worth of bytes; a request is bounded by its two texts.
    const std::size_t limit = line.trusted ? 2 * (sizeof(std::uint32_t) + wire::max_text) : wire::token_length + 1;
    char buffer[16 * 1024];
    for (;;) {
        std::size_t room = limit > line.input.size() ? limit - line.input.size() : 0;
        if (room == 0)
            break;
        ssize_t n = ::recv(line.fd.get(), buffer, std::min(room, sizeof buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            close_line(line.id);
            return;
        }
        line.input.append(buffer, static_cast<std::size_t>(n));
    }
    parse(line);
}

// Takes the token, then one request at a time; a line whose bytes make no sense is closed.
void MediaService::parse(Line& line)
{
    if (!line.trusted) {
        auto end = line.input.find('\n');
        if (end == std::string::npos) {
            if (line.input.size() > wire::token_length)
                close_line(line.id);
            return;
        }
        if (!same_token(std::string_view(line.input).substr(0, end), m_endpoint.token)) {
            close_line(line.id);
            return;
        }
        line.trusted = true;
        line.input.erase(0, end + 1);
        line.last_used = Clock::now();
        watch(line, G_IO_IN, wire::idle_limit);
    }
    if (line.busy || !line.output.empty())
        return;

    std::string_view input = line.input;
    auto text_at = [&](std::size_t at, bool may_be_absent, std::optional<std::string>& out,
                       std::size_t& next) -> int { // 1 taken, 0 incomplete, -1 broken
        if (input.size() < at + 4)
            return 0;
        std::uint32_t length = wire::get_u32(input.data() + at);
        if (may_be_absent && length == wire::no_range) {
            out.reset();
            next = at + 4;
            return 1;
        }
        if (length > wire::max_text)
            return -1;
        if (input.size() < at + 4 + length)
            return 0;
        out = std::string(input.substr(at + 4, length));
        next = at + 4 + length;
        return 1;
    };
    std::optional<std::string> address, range;
    std::size_t after_address = 0, after_range = 0;
    int got = text_at(0, false, address, after_address);
    if (got == 1)
        got = text_at(after_address, true, range, after_range);
    if (got < 0) {
        close_line(line.id);
        return;
    }
    if (got == 0)
        return;

    auto job = std::make_unique<Job>();
    job->service = this;
    job->line = line.id;
    job->address = std::move(*address);
    job->range = std::move(range);
    line.input.erase(0, after_range);
    line.busy = true;
    // While the readers work the line is left alone: no watch, no idle timer.
    line.drop_sources();
    if (!g_thread_pool_push(m_readers, job.release(), nullptr))
        close_line(line.id);
}

void MediaService::run_job(gpointer data, gpointer) noexcept
{
    auto* job = static_cast<Job*>(data);
    job->response = serve_media(job->address, job->range, job->service->m_allowed);
    g_main_context_invoke_full(job->service->m_context, G_PRIORITY_DEFAULT, on_job_done, job, free_job);
}

gboolean MediaService::on_job_done(gpointer data) noexcept
{
    auto* job = static_cast<Job*>(data);
    MediaService& service = *job->service;
    auto found = service.m_lines.find(job->line);
    if (found == service.m_lines.end())
        return G_SOURCE_REMOVE;
    Line& line = *found->second;
    line.busy = false;
    line.output = encode(job->response);
    line.sent = 0;
    line.body_bytes = job->response.body.size();
    service.send_answer(line);
    return G_SOURCE_REMOVE;
}

void MediaService::send_answer(Line& line)
{
    bool progressed = false;
    while (line.sent < line.output.size()) {
        ssize_t n = ::send(
            line.fd.get(), line.output.data() + line.sent, line.output.size() - line.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send limit counts from the last bytes the peer took.
            if (progressed || !line.watch)
                watch(line, G_IO_OUT, wire::send_limit);
            return;
        }
        if (n <= 0) {
            close_line(line.id);
            return;
        }
        line.sent += static_cast<std::size_t>(n);
        progressed = true;
    }
    m_bytes_served += line.body_bytes;
    line.output.clear();
    line.output.shrink_to_fit();
    line.sent = 0;
    line.last_used = Clock::now();
    watch(line, G_IO_IN, wire::idle_limit);
    // A request may have arrived behind the one just answered.
    parse(line);
}

} // namespace zorv
