#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "access.h"
#include "media_commands.h"
#include "media_service.h"
#include "media_wire.h"
#include "serve_media.h"

using namespace zorv;
namespace fs = std::filesystem;

namespace {

UniqueFd connect_to(const std::string& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return UniqueFd();
    timeval limit { 5, 0 };
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

bool read_exact(int fd, void* buffer, std::size_t length)
{
    auto* at = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t n = ::recv(fd, at, length, 0);
        if (n <= 0)
            return false;
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string read_text(int fd)
{
    std::uint32_t length = 0;
    EXPECT_TRUE(read_exact(fd, &length, 4));
    std::string text(length, '\0');
    EXPECT_TRUE(read_exact(fd, text.data(), length));
    return text;
}

std::optional<SchemeResponse> ask(int fd, const std::string& address, std::optional<std::string_view> range)
{
    std::string request = media_wire::request(address, range);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return std::nullopt;
    SchemeResponse response;
    std::uint32_t status = 0, count = 0;
    if (!read_exact(fd, &status, 4) || !read_exact(fd, &count, 4))
        return std::nullopt;
    response.status = static_cast<int>(status);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = read_text(fd);
        response.headers.emplace_back(name, read_text(fd));
    }
    std::uint64_t length = 0;
    EXPECT_TRUE(read_exact(fd, &length, 8));
    response.body.resize(length);
    EXPECT_TRUE(read_exact(fd, response.body.data(), length));
    return response;
}

// True when the service closed the line without answering.
bool closed(int fd)
{
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class MediaSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zorv-service-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_song = m_dir + "/song.mp3";
        std::ofstream out(m_song, std::ios::binary);
        for (int i = 0; i < 300'000; ++i)
            out.put(static_cast<char>(i * 7));
        out.close();
        allow_path(m_allowed, m_song);
        auto service = MediaService::create(m_dir, m_allowed);
        ASSERT_TRUE(service.ok()) << service.error().message;
        m_service = std::move(*service);
    }
    void TearDown() override
    {
        m_service.reset();
        fs::remove_all(m_dir);
    }

    std::string m_dir, m_song;
    Allowed m_allowed;
    std::unique_ptr<MediaService> m_service;
};

TEST_F(MediaSocket, PrivateFolderAndToken)
{
    struct stat info { };
    ASSERT_EQ(::stat(m_service->folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(m_service->token().size(), media_wire::token_length);
    auto other = MediaService::create(m_dir, m_allowed);
    ASSERT_TRUE(other.ok());
    EXPECT_NE((*other)->token(), m_service->token());
    EXPECT_NE((*other)->socket_path(), m_service->socket_path());
}

TEST_F(MediaSocket, AnswersAsTheSchemeDoes)
{
    UniqueFd fd = connect_to(m_service->socket_path());
    ASSERT_TRUE(fd);
    std::string line = m_service->token() + "\n";
    ASSERT_EQ(::send(fd.get(), line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));

    const std::string url = media_url_of(m_song);
    const std::optional<std::string> ranges[] = { std::nullopt, "bytes=1000-2047", "bytes=-10", "bytes=9-1", "" };
    for (const auto& range : ranges) {
        auto answer = ask(fd.get(), url, range ? std::optional<std::string_view>(*range) : std::nullopt);
        ASSERT_TRUE(answer);
        SchemeResponse expected = serve_media(url, range, m_allowed);
        EXPECT_EQ(answer->status, expected.status);
        EXPECT_EQ(answer->headers, expected.headers);
        EXPECT_EQ(answer->body, expected.body);
    }
    auto refused = ask(fd.get(), media_url_of(m_dir + "/other.mp3"), std::nullopt);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(m_service->bytes_served(), 300'000u + 1048 + 10 + 300'000);
}

TEST_F(MediaSocket, RefusesAWrongToken)
{
    const std::string lines[] = { "wrong\n", m_service->token() + "x\n", std::string(200, 'a') };
    for (const auto& line : lines) {
        UniqueFd fd = connect_to(m_service->socket_path());
        ASSERT_TRUE(fd);
        ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
        auto request = media_wire::request(media_url_of(m_song), std::nullopt);
        ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(closed(fd.get()));
    }
}

TEST_F(MediaSocket, RefusesAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    // Opened up here only so that another user can reach the socket at all.
    ::chmod(m_dir.c_str(), 0755);
    ::chmod(m_service->folder().c_str(), 0755);
    ::chmod(m_service->socket_path().c_str(), 0666);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        UniqueFd fd = connect_to(m_service->socket_path());
        if (!fd)
            ::_exit(3);
        std::string line = m_service->token() + "\n";
        ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
        auto request = media_wire::request(media_url_of(m_song), std::nullopt);
        ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
        ::_exit(closed(fd.get()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MediaSocket, StopsWithConnectionsOpen)
{
    UniqueFd idle = connect_to(m_service->socket_path());
    UniqueFd authorised = connect_to(m_service->socket_path());
    std::string line = m_service->token() + "\n";
    ::send(authorised.get(), line.data(), line.size(), 0);
    ASSERT_TRUE(ask(authorised.get(), media_url_of(m_song), "bytes=0-0"));
    std::string folder = m_service->folder();
    m_service.reset();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(closed(authorised.get()));
}

} // namespace
