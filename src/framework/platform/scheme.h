#pragma once
// A custom URI scheme's request and answer, as the framework hands them to a handler.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorv {

struct SchemeRequest {
    std::string method;
    std::string uri;
    // The first "range" header, when the request carries one.
    std::optional<std::string> range;
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // in the order they are sent
    std::vector<std::uint8_t> body;
};

// Runs on the GUI thread and answers every request exactly once, before it returns.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

} // namespace zorv
