#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "unique_fd.h"
#include "wire.h"

using namespace zorv;
using namespace zorv::wire;

namespace {

struct TextCase {
    std::string literal; // as JSON.stringify writes a page string
    std::string bytes; // what the host receives
};

const TextCase s_text_cases[] = {
    { R"("launch_file")", "launch_file" },
    { R"("launch_file\u0000x")", std::string("launch_file\0x", 13) },
    { R"("{}\u0000 junk")", std::string("{}\0 junk", 8) },
    { R"("a\"b\\c\n\t\r\b\f")", "a\"b\\c\n\t\r\b\f" },
    { "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80" },
    // Lone surrogates keep their code point in the three-byte form no UTF-8 reader accepts.
    { R"("x\ud800")", "x\xED\xA0\x80" },
    { R"("\udfffy")", "\xED\xBF\xBFy" },
    { R"("\udc00\ud800")", "\xED\xB0\x80\xED\xA0\x80" },
};

} // namespace

TEST(Wire, PageTextBecomesTheBytesThePageHeld)
{
    for (const auto& c : s_text_cases) {
        auto bytes = page_text_bytes(c.literal);
        ASSERT_TRUE(bytes) << c.literal;
        EXPECT_EQ(*bytes, c.bytes) << c.literal;
    }
    // An escaped pair is one character, as the page meant it.
    EXPECT_EQ(page_text_bytes(R"("\ud83d\ude00")"), std::string("\xF0\x9F\x98\x80"));
    for (const char* bad : { "", "\"", "x", "\"a\"b\"", "\"\\u12\"", "\"\\q\"", "\"a\\\"" })
        EXPECT_FALSE(page_text_bytes(bad)) << bad;
}

TEST(Wire, HostTextGoesBackAsTheSameCodeUnits)
{
    // Every page text survives the round trip: the page gets back the name it sent.
    for (const auto& c : s_text_cases) {
        std::string literal = json_literal_of_text(c.bytes);
        EXPECT_EQ(page_text_bytes(literal), c.bytes) << literal;
    }
    struct {
        std::string bytes;
        std::string literal;
    } cases[] = {
        { std::string("a\0b", 3), R"("a\u0000b")" },
        { "x\xED\xA0\x80", R"("x\ud800")" },
        { "\xC3\xA9", "\"\xC3\xA9\"" },
        // Bytes of no sequence each stand for U+FFFD: a stray continuation, a cut sequence, an
        // overlong form, a lead byte past U+10FFFF.
        { "\x80", "\"\xEF\xBF\xBD\"" },
        { "\xE2\x82x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\"" },
        { "\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "\xF5\x80\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "\x1f\x7f", "\"\\u001f\x7f\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_literal_of_text(c.bytes), c.literal) << c.literal;
}

TEST(Wire, FillPlans)
{
    struct {
        std::size_t length;
        unsigned threads;
        std::size_t min_slice;
        std::vector<std::size_t> sizes;
    } cases[] = {
        { 0, 4, 10, {} },
        { 5, 4, 10, { 5 } },
        { 19, 4, 10, { 19 } },
        { 20, 4, 10, { 10, 10 } },
        { 41, 4, 10, { 11, 10, 10, 10 } },
        { 1000, 4, 10, { 250, 250, 250, 250 } },
        { 1000, 1, 10, { 1000 } },
    };
    for (const auto& c : cases) {
        auto plan = plan_fill(c.length, c.threads, c.min_slice);
        std::vector<std::size_t> sizes;
        std::size_t next = 0;
        for (const auto& slice : plan) {
            EXPECT_EQ(slice.offset, next) << c.length;
            next += slice.length;
            sizes.push_back(slice.length);
        }
        EXPECT_EQ(sizes, c.sizes) << c.length;
    }
}

TEST(Wire, FilledPrefixIsWhatOneReadFromTheStartGives)
{
    const std::vector<FillSlice> plan { { 0, 10 }, { 10, 10 }, { 20, 10 } };
    struct {
        const char* what;
        std::vector<SliceRead> reads;
        FillOutcome expected;
    } cases[] = {
        { "all full", { { 10, 0 }, { 10, 0 }, { 10, 0 } }, { 30, 0 } },
        { "last short", { { 10, 0 }, { 10, 0 }, { 4, 0 } }, { 24, 0 } },
        // The file shrank while the first slice was read and grew again before the later ones.
        { "middle short, later full", { { 10, 0 }, { 3, 0 }, { 10, 0 } }, { 13, 0 } },
        { "first empty", { { 0, 0 }, { 10, 0 }, { 10, 0 } }, { 0, 0 } },
        { "error in the run", { { 10, 0 }, { 2, EIO }, { 10, 0 } }, { 12, EIO } },
        { "error after a short slice", { { 5, 0 }, { 0, EIO }, { 0, EIO } }, { 5, 0 } },
    };
    for (const auto& c : cases) {
        FillOutcome outcome = filled_prefix(plan, c.reads);
        EXPECT_EQ(outcome.bytes, c.expected.bytes) << c.what;
        EXPECT_EQ(outcome.error, c.expected.error) << c.what;
    }
}

TEST(Wire, ParallelFillGivesThePlainReadsBytesAlsoWhenTheFileShrinks)
{
    char name[] = "/tmp/zorv-wire-XXXXXX";
    UniqueFd fd(mkstemp(name));
    ASSERT_TRUE(fd);
    unlink(name);
    const std::size_t size = 3 * 1024 * 1024 + 12345, offset = 777;
    std::vector<std::uint8_t> content(size);
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    ASSERT_EQ(pwrite(fd.get(), content.data(), size, 0), static_cast<ssize_t>(size));

    const std::size_t length = size - offset;
    auto plan = plan_fill(length, 4, 256 * 1024);
    ASSERT_EQ(plan.size(), 4u);
    auto read_slices = [&](std::vector<std::uint8_t>& into, std::vector<SliceRead>& reads, std::size_t from,
                           std::size_t to) {
        std::vector<std::thread> threads;
        for (std::size_t i = from; i < to; ++i)
            threads.emplace_back([&, i] {
                reads[i] = read_slice(fd.get(), offset + plan[i].offset, into.data() + plan[i].offset, plan[i].length);
            });
        for (auto& thread : threads)
            thread.join();
    };

    std::vector<std::uint8_t> whole(length);
    std::vector<SliceRead> reads(plan.size());
    read_slices(whole, reads, 0, plan.size());
    FillOutcome outcome = filled_prefix(plan, reads);
    EXPECT_EQ(outcome.error, 0);
    ASSERT_EQ(outcome.bytes, length);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), content.begin() + offset));

    // The first slice is read whole, then the file is cut inside the second, the middle slices
    // are read, and it grows back before the last: the reply still ends at the cut.
    std::vector<std::uint8_t> part(length);
    reads.assign(plan.size(), {});
    read_slices(part, reads, 0, 1);
    const std::size_t cut = offset + plan[1].offset + 1000;
    ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(cut)), 0);
    read_slices(part, reads, 1, 3);
    ASSERT_EQ(
        pwrite(fd.get(), content.data() + cut, size - cut, static_cast<off_t>(cut)), static_cast<ssize_t>(size - cut));
    read_slices(part, reads, 3, 4);
    EXPECT_EQ(reads[3].filled, plan[3].length);
    outcome = filled_prefix(plan, reads);
    EXPECT_EQ(outcome.error, 0);
    ASSERT_EQ(outcome.bytes, cut - offset);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<long>(outcome.bytes), content.begin() + offset));
}
