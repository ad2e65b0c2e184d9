/*
 * Tests the media service, which listens on an abstract Unix socket and answers media requests the
 * way serve_media does. The helpers connect by the abstract name and send the token line. They
 * then write requests built by media_wire::request and read back a framed answer: a 4-byte status,
 * a 4-byte header count, length-prefixed header names and values, then an 8-byte body length and
 * the body. The MediaSocket fixture writes a 300,000-byte song into a temporary folder, allows
 * only that path and starts a fresh service for each test. The tests cover token and account
 * checks, idle and stranger lines, the token deadline, many lines at once and stopping.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access.h"
#include "media_commands.h"
#include "media_service.h"
#include "media_wire.h"
#include "serve_media.h"

using namespace zorv;
namespace fs = std::filesystem;

namespace {

UniqueFd connect_to(const std::string& name)
{
    // If socket fails, the descriptor is -1, connect then fails too, and the caller gets an empty
    // UniqueFd either way.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The value-initialised address leaves sun_path[0] as a zero byte, which marks an abstract
    // name, and the name is copied after it.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length counts only the leading zero byte and the name, so the unused zero bytes of
    // sun_path do not become part of the abstract name.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return UniqueFd();
    // A 5-second receive timeout keeps a test from hanging when the service neither answers nor
    // closes. A recv that runs out of time fails with EAGAIN or EWOULDBLOCK, which closed() treats
    // as still open.
    timeval limit { 5, 0 };
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// The service expects its token and a line feed before any request. An empty result means either
// the connection or the full send of that line failed.
UniqueFd connect_with_token(const MediaService& service)
{
    UniqueFd fd = connect_to(service.socket_name());
    std::string line = service.token() + "\n";
    if (fd && ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return UniqueFd();
    return fd;
}

// Loops because recv on a stream may return fewer bytes than asked for. Returns false on end of
// stream, an error or the receive timeout before all length bytes have arrived.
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

// Reads one string as a 4-byte length in host byte order followed by that many bytes. A short read
// is recorded as a test failure, but the string is still returned so the caller can go on.
std::string read_text(int fd)
{
    std::uint32_t length = 0;
    EXPECT_TRUE(read_exact(fd, &length, 4));
    std::string text(length, '\0');
    EXPECT_TRUE(read_exact(fd, text.data(), length));
    return text;
}

// Returns nullopt only when the send or the status and count reads fail. Short reads later in the
// answer become test failures instead, so one broken answer does not stop a loop of requests.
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
        // The name is read into its own variable first because the order in which emplace_back's
        // arguments are evaluated is unspecified, and two inline read_text calls could swap name
        // and value.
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
    // A zero-byte read is an orderly close, and an error other than the timeout (such as a reset)
    // also counts. A timeout means the line is still open but silent, and a received byte means
    // the service answered, so neither counts as closed.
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
        // The bytes follow i * 7 truncated to char, so ranges taken from different offsets have
        // different content.
        for (int i = 0; i < 300'000; ++i)
            out.put(static_cast<char>(i * 7));
        out.close();
        // Only the song is allowed, so other files in the same folder, such as other.mp3, are
        // refused.
        allow_path(m_allowed, m_song);
        auto service = MediaService::start(make_media_endpoint(), m_allowed);
        ASSERT_TRUE(service.ok()) << service.error().message;
        m_service = std::move(*service);
    }
    void TearDown() override
    {
        // The service is stopped before the folder holding the song is removed.
        m_service.reset();
        fs::remove_all(m_dir);
    }

    // Waits until the service holds `count` lines, for at most `limit`.
    bool lines_become(std::size_t count, std::chrono::milliseconds limit)
    {
        // Polls every 10 ms. open_lines also counts lines that have not sent the token yet, as
        // StrangerIsDroppedAfterTheTokenDeadline relies on.
        auto until = std::chrono::steady_clock::now() + limit;
        while (m_service->open_lines() != count) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string m_dir, m_song;
    Allowed m_allowed;
    std::unique_ptr<MediaService> m_service;
};

TEST(MediaEndpoint, FreshNameAndTokenEachTime)
{
    // Each call must give a new token of the fixed wire length and a new socket name, and the name
    // must contain no slash.
    MediaEndpoint one = make_media_endpoint(), two = make_media_endpoint();
    EXPECT_EQ(one.token.size(), media_wire::token_length);
    EXPECT_NE(one.token, two.token);
    EXPECT_NE(one.socket_name, two.socket_name);
    EXPECT_EQ(one.socket_name.find('/'), std::string::npos);
}

TEST_F(MediaSocket, AnswersAsTheSchemeDoes)
{
    UniqueFd fd = connect_with_token(*m_service);
    ASSERT_TRUE(fd);

    const std::string url = media_url_of(m_song);
    // The ranges are: none, a middle range, a suffix, a reversed range and an empty header. The
    // expected answers come from serve_media itself, so the service is checked for agreement
    // rather than against fixed values.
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
    // bytes_served sums the bodies sent. It is 300,000 for no range, 1048 for 1000-2047 (inclusive
    // ends), 10 for the suffix, and 300,000 more from one of the other two ranges answering with
    // the whole song. The remaining range and the 403 add nothing.
    EXPECT_EQ(m_service->bytes_served(), 300'000u + 1048 + 10 + 300'000);
}

TEST_F(MediaSocket, RefusesAWrongToken)
{
    // A wrong word, the right token with one extra character, 200 bytes with no line feed, and an
    // empty line. Each must end with the line closed and no answer to the request that follows.
    const std::string lines[] = { "wrong\n", m_service->token() + "x\n", std::string(200, 'a'), "\n" };
    for (const auto& line : lines) {
        UniqueFd fd = connect_to(m_service->socket_name());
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
    // An abstract socket has no permissions of its own: anyone can connect, so the account check
    // is what keeps another user out, even one who knows the token.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed before the user because, once the user id has been dropped, the
        // process may no longer change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        UniqueFd fd = connect_to(m_service->socket_name());
        if (!fd)
            ::_exit(3);
        // The service may close the line before these arrive; a failed send is a refusal too.
        std::string line = m_service->token() + "\n";
        ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
        auto request = media_wire::request(media_url_of(m_song), std::nullopt);
        ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
        ::_exit(closed(fd.get()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    // Passes only when the child ran to the end and saw its line closed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Idle peers cost the service nothing but a descriptor: strangers who never send the token, and
// more idle lines than it keeps, neither delay an honest request nor stay open.
TEST_F(MediaSocket, IdlePeersNeitherDelayNorStay)
{
    std::vector<UniqueFd> strangers, idle;
    // One hundred lines that never send a token.
    for (int i = 0; i < 100; ++i)
        strangers.push_back(connect_to(m_service->socket_name()));
    // Twice max_lines authorised lines, each used once and then left idle, so the service must
    // push out older ones to stay within max_lines.
    for (std::size_t i = 0; i < 2 * MediaService::max_lines; ++i) {
        idle.push_back(connect_with_token(*m_service));
        ASSERT_TRUE(idle.back());
        ASSERT_TRUE(ask(idle.back().get(), media_url_of(m_song), "bytes=0-0"));
    }
    EXPECT_LE(m_service->open_lines(), MediaService::max_lines);

    auto started = std::chrono::steady_clock::now();
    UniqueFd honest = connect_with_token(*m_service);
    auto answer = ask(honest.get(), media_url_of(m_song), "bytes=0-99");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 206);
    // The honest request must finish within 500 ms even though strangers and idle lines are still
    // connected.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

    // The lines pushed out for newer ones are closed, the newest are still served.
    EXPECT_TRUE(closed(idle.front().get()));
    // The newest idle line was not pushed out and still gets an answer.
    EXPECT_TRUE(ask(idle.back().get(), media_url_of(m_song), "bytes=0-0"));
    for (auto& stranger : strangers)
        EXPECT_TRUE(closed(stranger.get()));
}

TEST_F(MediaSocket, StrangerIsDroppedAfterTheTokenDeadline)
{
    UniqueFd stranger = connect_to(m_service->socket_name());
    // The stranger is counted as a line almost at once. It must be gone within the token deadline
    // plus a second of slack for polling and scheduling.
    ASSERT_TRUE(lines_become(1, std::chrono::milliseconds(1000)));
    EXPECT_TRUE(lines_become(0, media_wire::token_deadline + std::chrono::milliseconds(1000)));
    EXPECT_TRUE(closed(stranger.get()));
}

TEST_F(MediaSocket, ServesManyLinesAtOnce)
{
    std::vector<UniqueFd> lines;
    // Thirty-two authorised lines open at once.
    for (int i = 0; i < 32; ++i)
        lines.push_back(connect_with_token(*m_service));
    // Every request is written before any answer is read.
    for (auto& line : lines) {
        auto request = media_wire::request(media_url_of(m_song), std::nullopt);
        ASSERT_EQ(
            ::send(line.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    // Every line must answer its unranged request with status 200. Only the status is read.
    for (auto& line : lines) {
        std::uint32_t status = 0;
        ASSERT_TRUE(read_exact(line.get(), &status, 4));
        EXPECT_EQ(status, 200u);
    }
}

TEST_F(MediaSocket, StopsWithConnectionsOpen)
{
    // An unauthorised line and an authorised line are both open when the service is destroyed.
    // Destruction must still return, the authorised line must see a close, and the name must
    // refuse new connections.
    UniqueFd idle = connect_to(m_service->socket_name());
    UniqueFd authorised = connect_with_token(*m_service);
    ASSERT_TRUE(ask(authorised.get(), media_url_of(m_song), "bytes=0-0"));
    std::string name = m_service->socket_name();
    m_service.reset();
    EXPECT_TRUE(closed(authorised.get()));
    // connect_to returns an empty UniqueFd when nothing listens on the abstract name any more.
    EXPECT_FALSE(connect_to(name));
}

} // namespace
