#include "media_service.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "access.h"
#include "child_env.h"
#include "media_wire.h"
#include "serve_media.h"
#include "user_folders.h"

namespace zorv {

namespace {

bool read_exact(int fd, void* buffer, std::size_t length)
{
    auto* at = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t n = ::recv(fd, at, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void* buffer, std::size_t length)
{
    const auto* at = static_cast<const char*>(buffer);
    while (length > 0) {
        ssize_t n = ::send(fd, at, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_text(int fd, std::optional<std::string>& out, bool may_be_absent)
{
    std::uint32_t length = 0;
    if (!read_exact(fd, &length, sizeof length))
        return false;
    if (length == media_wire::no_range && may_be_absent) {
        out.reset();
        return true;
    }
    if (length > media_wire::max_text)
        return false;
    std::string text(length, '\0');
    if (!read_exact(fd, text.data(), length))
        return false;
    out = std::move(text);
    return true;
}

void set_timeout(int fd, int option, int seconds)
{
    timeval limit { seconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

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

Result<std::string> random_token()
{
    unsigned char bytes[media_wire::token_length / 2];
    std::size_t done = 0;
    while (done < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return make_error("The media socket's token could not be made: " + os_error_text(errno));
        done += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    return token;
}

} // namespace

Result<std::unique_ptr<MediaService>> MediaService::create(const std::string& parent, const Allowed& allowed)
{
    std::unique_ptr<MediaService> service(new MediaService(allowed));
    auto token = random_token();
    ZORV_TRY(token);
    service->m_token = std::move(*token);

    std::string pattern = parent + "/zorv-media-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return make_error("The media socket's folder could not be made in " + parent + ": " + os_error_text(errno));
    service->m_folder = pattern;
    service->m_sandbox_paths.push_back(pattern);
    service->m_socket_path = pattern + "/socket";

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (service->m_socket_path.size() >= sizeof address.sun_path)
        return make_error("The media socket's path is too long: " + service->m_socket_path);
    std::memcpy(address.sun_path, service->m_socket_path.c_str(), service->m_socket_path.size() + 1);

    service->m_listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!service->m_listener)
        return make_error("The media socket could not be made: " + os_error_text(errno));
    if (::bind(service->m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::chmod(service->m_socket_path.c_str(), 0600) != 0 || ::listen(service->m_listener.get(), 64) != 0)
        return make_error("The media socket could not be opened: " + os_error_text(errno));

    for (int i = 0; i < max_connections; ++i)
        service->m_workers.emplace_back([raw = service.get()] { raw->serve_connections(); });
    return service;
}

MediaService::~MediaService()
{
    m_stopping = true;
    if (m_listener)
        ::shutdown(m_listener.get(), SHUT_RDWR);
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : m_workers)
        worker.join();
    if (!m_socket_path.empty())
        ::unlink(m_socket_path.c_str());
    if (!m_registry_path.empty())
        ::unlink(m_registry_path.c_str());
    if (!m_folder.empty())
        ::rmdir(m_folder.c_str());
}

// Every worker accepts for itself, so at most one connection per worker is open and the pool is
// the bound on connections.
void MediaService::serve_connections() noexcept
{
    while (!m_stopping) {
        UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (m_stopping)
                return;
            // Out of descriptors or memory: back off instead of spinning.
            ::usleep(100'000);
            continue;
        }
        if (!track(connection.get()))
            return;
        serve_one(connection.get());
        untrack(connection.get());
    }
}

bool MediaService::track(int fd)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return false;
    m_open.insert(fd);
    return true;
}

void MediaService::untrack(int fd)
{
    std::lock_guard lock(m_mutex);
    m_open.erase(fd);
}

void MediaService::serve_one(int fd)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        return;

    // A peer that never sends its token must not hold a worker.
    set_timeout(fd, SO_RCVTIMEO, 5);
    std::string line;
    char c = 0;
    while (line.size() <= media_wire::token_length && read_exact(fd, &c, 1) && c != '\n')
        line.push_back(c);
    if (c != '\n' || !same_token(line, m_token))
        return;
    // Idle lines are closed soon, so paused players cannot hold every worker; the element opens a
    // new line when it finds its old one closed.
    set_timeout(fd, SO_RCVTIMEO, 10);
    set_timeout(fd, SO_SNDTIMEO, 30);

    for (;;) {
        std::optional<std::string> address, range;
        if (!read_text(fd, address, false) || !read_text(fd, range, true))
            return;
        SchemeResponse response = serve_media(*address, range, m_allowed);
        std::string head;
        media_wire::put_u32(head, static_cast<std::uint32_t>(response.status));
        media_wire::put_u32(head, static_cast<std::uint32_t>(response.headers.size()));
        for (const auto& [name, value] : response.headers) {
            media_wire::put_text(head, name);
            media_wire::put_text(head, value);
        }
        media_wire::put_u64(head, response.body.size());
        if (!write_all(fd, head.data(), head.size()) || !write_all(fd, response.body.data(), response.body.size()))
            return;
        m_bytes_served += response.body.size();
    }
}

Result<std::unique_ptr<MediaService>> start_media_service(const std::string& exe_dir, const Allowed& allowed)
{
    // Without a runtime folder, mkdtemp still gives a 0700 folder of our own in /tmp.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string parent = runtime && *runtime ? runtime : "/tmp";
    auto service = MediaService::create(parent, allowed);
    if (!service && parent != "/tmp")
        service = MediaService::create("/tmp", allowed);
    ZORV_TRY(service);

    std::string plugins = exe_dir + "/gst";
    if (const char* earlier = std::getenv("GST_PLUGIN_PATH_1_0"); earlier && *earlier)
        plugins += std::string(":") + earlier;
    std::string protocols = "zorvmedia";
    if (const char* earlier = std::getenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS"); earlier && *earlier)
        protocols = std::string(earlier) + "," + protocols;
    // Other GStreamer programs rewrite the shared registry without our element, which would make
    // every start rescan all plug-ins. Without a cache folder the registry is kept beside the
    // socket, where it goes with the service's own folder.
    auto cache_base = user_folder(UserFolder::cache);
    std::string cache = cache_base ? *cache_base + "/zorv" : (*service)->folder();
    g_mkdir_with_parents(cache.c_str(), 0700);
    std::string registry = cache + "/gstreamer-registry.bin";
    if (!cache_base)
        (*service)->m_registry_path = registry;

    (*service)->m_sandbox_paths.push_back(exe_dir + "/gst");
    (*service)->m_sandbox_paths.push_back(cache);

    ::setenv("GST_PLUGIN_PATH_1_0", plugins.c_str(), 1);
    ::setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", protocols.c_str(), 1);
    ::setenv("GST_REGISTRY", registry.c_str(), 0);
    ::setenv(media_socket_variable, (*service)->socket_path().c_str(), 1);
    ::setenv(media_token_variable, (*service)->token().c_str(), 1);
    return service;
}

} // namespace zorv
