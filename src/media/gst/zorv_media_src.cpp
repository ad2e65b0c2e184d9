// A GStreamer source for zorvmedia addresses. The web view's player admits no custom scheme of
// its own accord, so the host lists ours for it and this element, loaded in the web process,
// fetches the file in blocks from the host's media socket, which answers as the scheme would.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include "digits.h"
#include "media_wire.h"
#include "unique_fd.h"

namespace {

using zorv::UniqueFd;
namespace wire = zorv::media_wire;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t block_size = wire::block_size;
constexpr std::size_t cached_blocks = 4;
// The player starts an element several times within a few milliseconds while it sets up, each
// on the page's thread; a size learned this recently is taken as still true rather than asked
// again. A file that shrinks after it is caught by the reads (the host answers from the start).
constexpr std::chrono::milliseconds size_reuse { 1000 };

enum class Outcome { done, cancelled, failed };

struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;

    const std::string* header(std::string_view name) const
    {
        for (const auto& [key, value] : headers)
            if (key == name)
                return &value;
        return nullptr;
    }
};

struct Block {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// The element's own state, kept apart from the GObject instance so it has real constructors.
struct Source {
    std::string uri;
    std::string socket_path;
    std::string token;
    UniqueFd line;
    UniqueFd wakeup { ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
    std::atomic<bool> cancelled { false };
    // Set by start, read by queries on any thread.
    std::atomic<std::uint64_t> size { 0 };
    // Which address the size belongs to and when the host gave it; empty while unknown.
    std::string sized_uri;
    Clock::time_point sized_at;
    std::deque<Block> cache;
    // When the exchange under way must have ended; past it the line counts as broken.
    Clock::time_point deadline;

    // Waits for the line to be readable or writable unless the element is told to stop waiting
    // or the deadline passes.
    Outcome wait_for(short events)
    {
        for (;;) {
            if (cancelled)
                return Outcome::cancelled;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return Outcome::failed;
            pollfd fds[2] = { { line.get(), events, 0 }, { wakeup.get(), POLLIN, 0 } };
            int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Outcome::failed;
            if (fds[1].revents)
                return Outcome::cancelled;
            if (fds[0].revents)
                return Outcome::done;
        }
    }

    Outcome send_all(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (auto waited = wait_for(POLLOUT); waited != Outcome::done)
                return waited;
            ssize_t n = ::send(line.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return Outcome::failed;
            done += static_cast<std::size_t>(n);
        }
        return Outcome::done;
    }

    Outcome receive(void* buffer, std::size_t length)
    {
        auto* at = static_cast<char*>(buffer);
        while (length > 0) {
            if (auto waited = wait_for(POLLIN); waited != Outcome::done)
                return waited;
            ssize_t n = ::recv(line.get(), at, length, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return Outcome::failed;
            at += n;
            length -= static_cast<std::size_t>(n);
        }
        return Outcome::done;
    }

    Outcome receive_text(std::string& out)
    {
        std::uint32_t length = 0;
        if (auto got = receive(&length, sizeof length); got != Outcome::done)
            return got;
        if (length > wire::max_text)
            return Outcome::failed;
        out.resize(length);
        return receive(out.data(), length);
    }

    // The name is in the abstract namespace: the address is a NUL byte and the name, unterminated.
    bool connect_line()
    {
        line.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (!line || socket_path.empty() || socket_path.size() + 1 > sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path + 1, socket_path.data(), socket_path.size());
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_path.size());
        // A full listen queue answers EAGAIN at once; the service drains it quickly, so a few
        // short tries within the deadline cover a burst of elements.
        for (;;) {
            if (::connect(line.get(), reinterpret_cast<sockaddr*>(&address), length) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN || cancelled || Clock::now() + std::chrono::milliseconds(5) >= deadline)
                break;
            ::usleep(5000);
        }
        line.reset();
        return false;
    }

    Outcome exchange(std::optional<std::string_view> range, Answer& answer)
    {
        if (!line) {
            if (!connect_line())
                return Outcome::failed;
            if (auto sent = send_all(token + "\n"); sent != Outcome::done)
                return sent;
        }
        if (auto sent = send_all(wire::request(uri, range)); sent != Outcome::done)
            return sent;
        std::uint32_t status = 0, count = 0;
        if (auto got = receive(&status, sizeof status); got != Outcome::done)
            return got;
        if (auto got = receive(&count, sizeof count); got != Outcome::done)
            return got;
        if (count > wire::max_headers)
            return Outcome::failed;
        answer.status = static_cast<int>(status);
        answer.headers.resize(count);
        for (auto& [name, value] : answer.headers) {
            if (auto got = receive_text(name); got != Outcome::done)
                return got;
            if (auto got = receive_text(value); got != Outcome::done)
                return got;
        }
        std::uint64_t length = 0;
        if (auto got = receive(&length, sizeof length); got != Outcome::done)
            return got;
        // Anything past one answer's limit is a broken line, not an answer.
        if (length > wire::answer_limit)
            return Outcome::failed;
        answer.body.resize(length);
        return receive(answer.body.data(), length);
    }

    // One request and its answer within `limit`. A line left half-read (a cancelled wait, a
    // closed line, a missed deadline) is dropped, so the next request starts on a fresh one; a
    // line the host closed while idle is tried once more.
    Outcome ask(std::optional<std::string_view> range, Answer& answer, std::chrono::milliseconds limit)
    {
        for (int attempt = 0;; ++attempt) {
            bool reused = line.valid();
            deadline = Clock::now() + limit;
            Outcome outcome = exchange(range, answer);
            if (outcome != Outcome::done)
                line.reset();
            if (outcome != Outcome::failed || !reused || attempt > 0)
                return outcome;
        }
    }

    static std::string range_of(std::uint64_t start, std::uint64_t length = block_size)
    {
        return "bytes=" + std::to_string(start) + "-" + std::to_string(start + length - 1);
    }

    void remember(std::uint64_t offset, std::vector<std::uint8_t> bytes)
    {
        if (cache.size() >= cached_blocks)
            cache.pop_front();
        cache.push_back(Block { offset, std::move(bytes) });
    }

    const Block* cached(std::uint64_t offset) const
    {
        for (const auto& block : cache)
            if (block.offset == offset)
                return &block;
        return nullptr;
    }
};

// "bytes S-L/SIZE" gives SIZE.
std::optional<std::uint64_t> whole_size(const std::string& content_range)
{
    auto slash = content_range.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    return zorv::parse_decimal(std::string_view(content_range).substr(slash + 1));
}

} // namespace

G_BEGIN_DECLS

#define ZORV_TYPE_MEDIA_SRC (zorv_media_src_get_type())
G_DECLARE_FINAL_TYPE(ZorvMediaSrc, zorv_media_src, ZORV, MEDIA_SRC, GstBaseSrc)

struct _ZorvMediaSrc {
    GstBaseSrc parent;
    Source* source;
};

G_END_DECLS

// GST_DEBUG=zorvmediasrc:5 shows each round trip with its time, to tell our share of a slow load
// from the player's.
GST_DEBUG_CATEGORY_STATIC(zorv_media_src_debug);
#define GST_CAT_DEFAULT zorv_media_src_debug

namespace {

enum { property_0, property_location };

GstStaticPadTemplate s_src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void uri_handler_init(gpointer iface, gpointer) noexcept;

} // namespace

G_DEFINE_TYPE_WITH_CODE(
    ZorvMediaSrc, zorv_media_src, GST_TYPE_BASE_SRC, G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, uri_handler_init))

namespace {

void report_refusal(ZorvMediaSrc* self, int status)
{
    // Not found rather than a read error, so the page's element says the source is unusable.
    if (status == 400 || status == 403 || status == 404)
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("The media file is not available."),
            ("the host answered %d for %s", status, self->source->uri.c_str()));
    else
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The media file could not be read."),
            ("the host answered %d for %s", status, self->source->uri.c_str()));
}

// Runs on whichever thread changes the element's state, in the web view the page's main thread,
// so it makes one small, bounded round trip: enough to learn the size and whether the file is
// served at all. The blocks themselves are fetched by the streaming threads.
gboolean media_src_start(GstBaseSrc* base) noexcept
{
    auto* self = ZORV_MEDIA_SRC(base);
    Source& source = *self->source;
    const char* socket_path = g_getenv(wire::socket_variable);
    const char* token = g_getenv(wire::token_variable);
    if (!socket_path || !token) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("The media service is not reachable."),
            ("%s or %s is not set", wire::socket_variable, wire::token_variable));
        return FALSE;
    }
    source.socket_path = socket_path;
    source.token = token;
    source.cache.clear();
    if (!source.sized_uri.empty() && source.sized_uri == source.uri && Clock::now() - source.sized_at < size_reuse) {
        GST_DEBUG_OBJECT(self, "start: size known since %lld ms",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - source.sized_at).count()));
        return TRUE;
    }
    source.sized_uri.clear();

    Answer answer;
    GST_DEBUG_OBJECT(self, "start: asking for the size");
    Outcome outcome = source.ask(Source::range_of(0, 1), answer, wire::start_limit);
    GST_DEBUG_OBJECT(self, "start: answered %d", answer.status);
    if (outcome == Outcome::cancelled)
        return FALSE;
    if (outcome == Outcome::failed) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("The media service is not reachable."),
            ("no answer for %s within %lld ms", source.uri.c_str(), static_cast<long long>(wire::start_limit.count())));
        return FALSE;
    }
    if (answer.status == 206) {
        auto size = answer.header("content-range") ? whole_size(*answer.header("content-range")) : std::nullopt;
        if (!size) {
            report_refusal(self, answer.status);
            return FALSE;
        }
        source.size = *size;
    } else if (answer.status == 200) {
        // Only an empty file ignores a range starting at 0; the body is then the whole file.
        source.size = answer.body.size();
        source.remember(0, std::move(answer.body));
    } else {
        report_refusal(self, answer.status);
        return FALSE;
    }
    source.sized_uri = source.uri;
    source.sized_at = Clock::now();
    return TRUE;
}

// The line stays open: the player stops and starts the element again while it settles on a
// mode, and a fresh line would cost another connection each time. The host closes it when idle.
gboolean media_src_stop(GstBaseSrc* base) noexcept
{
    Source& source = *ZORV_MEDIA_SRC(base)->source;
    source.cache.clear();
    return TRUE;
}

gboolean media_src_get_size(GstBaseSrc* base, guint64* size) noexcept
{
    *size = ZORV_MEDIA_SRC(base)->source->size;
    return TRUE;
}

gboolean media_src_is_seekable(GstBaseSrc*) noexcept
{
    return TRUE;
}

gboolean media_src_unlock(GstBaseSrc* base) noexcept
{
    Source& source = *ZORV_MEDIA_SRC(base)->source;
    source.cancelled = true;
    std::uint64_t one = 1;
    ssize_t written = ::write(source.wakeup.get(), &one, sizeof one);
    (void)written;
    return TRUE;
}

gboolean media_src_unlock_stop(GstBaseSrc* base) noexcept
{
    Source& source = *ZORV_MEDIA_SRC(base)->source;
    std::uint64_t count = 0;
    ssize_t drained = ::read(source.wakeup.get(), &count, sizeof count);
    (void)drained;
    source.cancelled = false;
    return TRUE;
}

GstFlowReturn media_src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) noexcept
{
    auto* self = ZORV_MEDIA_SRC(base);
    Source& source = *self->source;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_FLOW_ERROR;
    std::uint64_t done = 0;
    GstFlowReturn flow = GST_FLOW_OK;
    while (done < length && offset + done < source.size) {
        std::uint64_t at = offset + done;
        std::uint64_t block_start = at - at % block_size;
        const Block* block = source.cached(block_start);
        if (!block) {
            Answer answer;
            GST_LOG_OBJECT(self, "fetching the block at %" G_GUINT64_FORMAT, block_start);
            Outcome outcome = source.ask(Source::range_of(block_start), answer, wire::read_limit);
            GST_LOG_OBJECT(self, "block at %" G_GUINT64_FORMAT " answered %d", block_start, answer.status);
            if (outcome == Outcome::cancelled) {
                flow = GST_FLOW_FLUSHING;
                break;
            }
            if (outcome == Outcome::failed) {
                source.sized_uri.clear();
                GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The media service stopped answering."), (nullptr));
                flow = GST_FLOW_ERROR;
                break;
            }
            // A start past the end is ignored by the host (200 from the start): the file shrank.
            // Either way the size the element holds is no longer worth reusing.
            if (answer.status != 206)
                source.sized_uri.clear();
            if (answer.status == 200)
                break;
            if (answer.status != 206) {
                report_refusal(self, answer.status);
                flow = GST_FLOW_ERROR;
                break;
            }
            source.remember(block_start, std::move(answer.body));
            block = &source.cache.back();
        }
        std::uint64_t inside = at - block_start;
        if (inside >= block->bytes.size())
            break;
        std::uint64_t take = std::min<std::uint64_t>(length - done, block->bytes.size() - inside);
        std::memcpy(map.data + done, block->bytes.data() + inside, take);
        done += take;
    }
    gst_buffer_unmap(buffer, &map);
    if (flow != GST_FLOW_OK)
        return flow;
    if (done == 0)
        return GST_FLOW_EOS;
    gst_buffer_set_size(buffer, static_cast<gssize>(done));
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + done;
    return GST_FLOW_OK;
}

// The whole file is on this machine and any byte of it is one short request away, so the element
// answers as a fully buffered local file would; without this the page's `buffered` stays empty.
gboolean media_src_query(GstBaseSrc* base, GstQuery* query) noexcept
{
    if (GST_QUERY_TYPE(query) != GST_QUERY_BUFFERING)
        return GST_BASE_SRC_CLASS(zorv_media_src_parent_class)->query(base, query);
    GstFormat format = GST_FORMAT_UNDEFINED;
    gst_query_parse_buffering_range(query, &format, nullptr, nullptr, nullptr);
    std::int64_t stop = -1;
    if (format == GST_FORMAT_PERCENT)
        stop = GST_FORMAT_PERCENT_MAX;
    else if (format == GST_FORMAT_BYTES)
        stop = static_cast<std::int64_t>(ZORV_MEDIA_SRC(base)->source->size);
    else
        return GST_BASE_SRC_CLASS(zorv_media_src_parent_class)->query(base, query);
    gst_query_set_buffering_percent(query, FALSE, 100);
    gst_query_set_buffering_range(query, format, 0, stop, 0);
    gst_query_add_buffering_range(query, 0, stop);
    return TRUE;
}

void media_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) noexcept
{
    auto* self = ZORV_MEDIA_SRC(object);
    if (id == property_location) {
        const char* uri = g_value_get_string(value);
        self->source->uri = uri ? uri : "";
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void media_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) noexcept
{
    auto* self = ZORV_MEDIA_SRC(object);
    if (id == property_location)
        g_value_set_string(value, self->source->uri.c_str());
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void media_src_finalize(GObject* object) noexcept
{
    delete ZORV_MEDIA_SRC(object)->source;
    G_OBJECT_CLASS(zorv_media_src_parent_class)->finalize(object);
}

GstURIType uri_get_type(GType) noexcept
{
    return GST_URI_SRC;
}

const gchar* const* uri_get_protocols(GType) noexcept
{
    static const gchar* const protocols[] = { wire::scheme, nullptr };
    return protocols;
}

gchar* uri_get_uri(GstURIHandler* handler) noexcept
{
    return g_strdup(ZORV_MEDIA_SRC(handler)->source->uri.c_str());
}

gboolean uri_set_uri(GstURIHandler* handler, const gchar* uri, GError**) noexcept
{
    ZORV_MEDIA_SRC(handler)->source->uri = uri ? uri : "";
    return TRUE;
}

void uri_handler_init(gpointer iface, gpointer) noexcept
{
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = uri_get_type;
    handler->get_protocols = uri_get_protocols;
    handler->get_uri = uri_get_uri;
    handler->set_uri = uri_set_uri;
}

gboolean plugin_init(GstPlugin* plugin) noexcept
{
    GST_DEBUG_CATEGORY_INIT(zorv_media_src_debug, "zorvmediasrc", 0, "Zorv media source");
    return gst_element_register(plugin, "zorvmediasrc", GST_RANK_PRIMARY, ZORV_TYPE_MEDIA_SRC);
}

} // namespace

static void zorv_media_src_init(ZorvMediaSrc* self)
{
    self->source = new Source();
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
    gst_base_src_set_blocksize(GST_BASE_SRC(self), block_size);
}

static void zorv_media_src_class_init(ZorvMediaSrcClass* klass)
{
    auto* object_class = G_OBJECT_CLASS(klass);
    auto* element_class = GST_ELEMENT_CLASS(klass);
    auto* base_class = GST_BASE_SRC_CLASS(klass);
    object_class->set_property = media_src_set_property;
    object_class->get_property = media_src_get_property;
    object_class->finalize = media_src_finalize;
    g_object_class_install_property(object_class, property_location,
        g_param_spec_string("location", "Location", "The zorvmedia address to read", nullptr,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    gst_element_class_add_static_pad_template(element_class, &s_src_template);
    gst_element_class_set_static_metadata(
        element_class, "Zorv media source", "Source/File", "Reads opened files from the host's media service", "Zorv");
    base_class->start = media_src_start;
    base_class->stop = media_src_stop;
    base_class->get_size = media_src_get_size;
    base_class->is_seekable = media_src_is_seekable;
    base_class->unlock = media_src_unlock;
    base_class->unlock_stop = media_src_unlock_stop;
    base_class->fill = media_src_fill;
    base_class->query = media_src_query;
}

#define PACKAGE "zorv"
#define VERSION "2.1.0"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zorvmedia, "Zorv media source", plugin_init, VERSION,
    GST_LICENSE_UNKNOWN, PACKAGE, "zorv")
