#pragma once
// Shared by the file, access and window tests: a scratch folder, a harness with a fake host, and
// a way to turn any reply into the bytes the page would receive.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access.h"
#include "command.h"
#include "fake_host.h"
#include "read_at.h"
#include "reply.h"
#include "system_error.h"

namespace zorv::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        // Folders a test made unsearchable must be opened up again to be removed.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::string full = *this / name;
        UniqueFd fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        return full;
    }
    // A file of `size` bytes that takes no disk space: every byte reads as zero.
    std::string sparse(const std::string& name, std::uint64_t size) const
    {
        std::string full = *this / name;
        UniqueFd fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
            std::abort();
        return full;
    }
    std::string folder(const std::string& name) const
    {
        std::string full = *this / name;
        std::filesystem::create_directories(full);
        return full;
    }

private:
    std::string m_path;
};

// What the page ends up with for a reply: an error string, JSON text, or the bytes of its
// ArrayBuffer (a descriptor slice read the way the page's process reads it).
struct Settled {
    std::optional<std::string> error;
    std::optional<std::string> json;
    std::string bytes;
    bool by_descriptor = false;
};

inline Settled settle(Reply reply)
{
    Settled out;
    if (auto* json = std::get_if<JsonReply>(&reply)) {
        out.json = json->text;
    } else if (auto* error = std::get_if<ErrorReply>(&reply)) {
        out.error = error->message;
    } else if (auto* bytes = std::get_if<BytesReply>(&reply)) {
        out.bytes.assign(bytes->bytes.begin(), bytes->bytes.end());
    } else {
        auto& file = std::get<FileReply>(reply);
        out.by_descriptor = true;
        out.bytes = file.prefix;
        std::string body;
        if (int error = read_at(file.fd.get(), file.offset, file.length, body); error != 0) {
            out.error = read_error_text(error);
            out.bytes.clear();
            return out;
        }
        out.bytes += body;
    }
    return out;
}

struct Frame {
    std::string header;
    std::string bytes;
};

// Splits a FileBytes frame the way the page does; aborts the test on a frame too short to hold
// its own header.
inline Frame split_frame(const std::string& reply)
{
    if (reply.size() < 4)
        std::abort();
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(reply[static_cast<std::size_t>(i)]);
    if (reply.size() < 4 + static_cast<std::size_t>(n))
        std::abort();
    return { reply.substr(4, n), reply.substr(4 + n) };
}

// The four states and a context for calling bodies directly.
struct Harness {
    Allowed allowed;
    Launch launch;
    Browsed browsed;
    Watchers watchers;
    FakeHost host;

    CommandContext context(std::string_view name = "test", std::string label = "main")
    {
        return CommandContext { name, std::move(label), allowed, launch, browsed, watchers, host };
    }
};

} // namespace zorv::testing
