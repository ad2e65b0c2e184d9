#pragma once
// What a command answers, and the one-shot channel that carries the answer to the page.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "unique_fd.h"

namespace zorv {

// Compact JSON text; the page's call resolves with the parsed value.
struct JsonReply {
    std::string text;
};

// One plain string; the page's call rejects with it unchanged.
struct ErrorReply {
    std::string message;
};

// Bytes built in memory (a peek of a file the user did not open, a font pack). They travel in a
// sealed memfd, so the page never receives a descriptor of a file it may not read in full.
struct BytesReply {
    std::vector<std::uint8_t> bytes;
};

// The prefix (a frame header, possibly empty) followed by `length` bytes of an opened file from
// `offset`. The channel hands the descriptor to the page's process, which fills its one
// ArrayBuffer straight from the page cache; a short read yields exactly the bytes read, a read
// error rejects the call with the file-read sentence of that error.
struct FileReply {
    std::string prefix;
    UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

using Reply = std::variant<JsonReply, ErrorReply, BytesReply, FileReply>;

inline Reply json_null()
{
    return JsonReply { "null" };
}
inline Reply error_reply(std::string message)
{
    return ErrorReply { std::move(message) };
}

// Takes exactly one reply; callable from any thread. A sink dropped without a reply answers
// with an error, so no page promise is ever left pending.
class ReplySink {
public:
    using Deliver = std::function<void(Reply)>;

    ReplySink() = default;
    explicit ReplySink(Deliver deliver)
        : m_deliver(std::move(deliver))
    {
    }
    ReplySink(ReplySink&& other) noexcept
        : m_deliver(std::exchange(other.m_deliver, nullptr))
    {
    }
    ReplySink& operator=(ReplySink&& other) noexcept
    {
        if (this != &other) {
            abandon();
            m_deliver = std::exchange(other.m_deliver, nullptr);
        }
        return *this;
    }
    ReplySink(const ReplySink&) = delete;
    ReplySink& operator=(const ReplySink&) = delete;
    ~ReplySink() { abandon(); }

    bool pending() const { return static_cast<bool>(m_deliver); }
    void send(Reply reply)
    {
        if (auto deliver = std::exchange(m_deliver, nullptr))
            deliver(std::move(reply));
    }

private:
    void abandon() { send(ErrorReply { "The command ended without an answer." }); }

    Deliver m_deliver;
};

} // namespace zorv
