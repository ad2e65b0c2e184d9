#pragma once
// The IPC channel between the UI process and the web process, as both ends spell it: the one
// request message, the reply kinds with their GVariant formats, the limits of the byte route, and
// the pure rules both ends share (how page text becomes bytes, how a large fill is split). Nothing
// here knows GTK, WebKit or GLib, so the web process extension links this and little else.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::wire {

// The page's request: (name, the body is raw bytes, body). Name and body travel as the bytes the
// page sent, length-delimited, so a NUL inside either is carried and compared like any other byte.
// A JSON body is the page's text in the encoding of page_text_bytes below.
inline constexpr const char* request_name = "zorv.invoke";
inline constexpr const char* request_format = "(aybay)";

// Reply kinds: the name of the reply message says which, its parameters have this format.
// JSON text followed by one NUL byte (so the web process parses it where it lies).
inline constexpr const char* reply_json = "json";
inline constexpr const char* reply_json_format = "ay";
// A large JSON text in a sealed memfd, the one descriptor of the message: (text length); the
// memfd holds the text followed by one NUL byte.
inline constexpr const char* reply_json_memfd = "json-fd";
inline constexpr const char* reply_json_memfd_format = "(t)";
// The error string, with which the page's call rejects; bytes as the host wrote them (a name the
// page sent comes back in it unchanged).
inline constexpr const char* reply_error = "error";
inline constexpr const char* reply_error_format = "ay";
// Bytes: (offset, length, prefix); the one descriptor is a file opened for reading or a sealed
// memfd. The page gets the prefix followed by `length` bytes read from `offset`.
inline constexpr const char* reply_bytes = "file";
inline constexpr const char* reply_bytes_format = "(ttay)";

// JSON replies at least this long go in a memfd: below it the copy into the message costs less
// than making and mapping a memfd.
inline constexpr std::size_t json_inline_limit = 64 * 1024;

// The web process fills a large bytes reply from this many threads at once, each a disjoint slice
// of at least fill_min_slice bytes: one thread cannot keep up with the page cache, four nearly can.
inline constexpr unsigned fill_threads = 4;
inline constexpr std::size_t fill_min_slice = 4 * 1024 * 1024;

// Page text as bytes. The web process takes a page string through JSON.stringify, which escapes
// NUL and lone surrogates, so no code unit is lost on the way; this turns that JSON string literal
// back into the text's bytes: UTF-8, except that a lone surrogate becomes the three-byte form of
// its code point. No UTF-8 reader accepts those bytes, so JSON text holding one fails to read and
// a name holding one matches no command, while the page still gets the name back as it sent it.
// Empty when `literal` is not a JSON string literal.
std::optional<std::string> page_text_bytes(std::string_view literal);

// The reverse, for text the host sends back (an error string): a JSON string literal that gives
// the page exactly the code units `bytes` stand for. Every byte that belongs to no sequence of the
// encoding above stands for U+FFFD.
std::string json_literal_of_text(std::string_view bytes);

// One slice of a bytes reply: `length` bytes at `offset` from the start of the reply's bytes.
struct FillSlice {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// What reading one slice gave: the bytes read from its start, and the error that stopped it (0
// when the read ended at the slice's end or at the end of the file).
struct SliceRead {
    std::size_t filled = 0;
    int error = 0;
};

// Consecutive slices covering `length` bytes, at most `threads` of them and none shorter than
// `min_slice` unless there is only one.
std::vector<FillSlice> plan_fill(std::size_t length, unsigned threads, std::size_t min_slice);

// pread of one slice from `file_offset` into `into`, until the slice is full, the file ends or an
// error other than EINTR stops it.
SliceRead read_slice(int fd, std::uint64_t file_offset, std::uint8_t* into, std::size_t length);

// The reply a filled plan gives, as one read from the start would have: the bytes are the
// contiguous run read from the start, up to the first slice that came back short (a file that
// shrank meanwhile); an error counts only inside that run, since a plain read would never have
// reached a later one.
struct FillOutcome {
    std::size_t bytes = 0;
    int error = 0;
};
FillOutcome filled_prefix(std::span<const FillSlice> slices, std::span<const SliceRead> reads);

} // namespace zorv::wire
