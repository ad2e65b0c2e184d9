#pragma once
// Printing: the records the page and the host exchange, their readers and writers, the
// locale's fallback paper, and the four print commands. This host prints through the web
// view's own print operation, so it reads the page's print request without acting on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "result.h"

namespace zorv {

struct Paper {
    std::string id;
    std::int64_t w = 0; // thousandths of a millimetre
    std::int64_t h = 0;

    bool operator==(const Paper&) const = default;
};

struct Printer {
    std::string name;
    std::string display;
    bool is_default = false;
    std::vector<std::string> duplex;
    std::vector<std::string> colour;
    bool collate = false;
    std::int32_t max_copies = 0;
    std::string def_paper;
    std::vector<Paper> papers;
};

struct Printers {
    std::vector<Printer> printers;
    std::string fallback_paper;
    bool native = false;
};

struct Wanted {
    std::string device_name;
    bool to_pdf = false;
    bool source_file = false;
    std::optional<Paper> paper;
    bool landscape = false;
    std::string page_ranges;
    std::int32_t copies = 0;
    bool colour = false;
    bool collate = false;
    std::string sides;

    bool operator==(const Wanted&) const = default;
};

struct Done {
    bool ok = false;
    std::optional<std::string> reason;
    std::optional<std::string> saved;
};

// Compact JSON with the keys in the page's order.
std::string write_paper(const Paper& paper);
std::string write_printer(const Printer& printer);
std::string write_printers(const Printers& printers);
std::string write_wanted(const Wanted& wanted);
std::string write_done(const Done& done);

// null is no paper; an object by key (other keys passed over) or an array of exactly three.
Result<std::optional<Paper>> read_paper(const nlohmann::json& value);
// An object by key or an array by position; the error describes the first mismatch.
Result<Wanted> read_wanted(const nlohmann::json& value);
// The argument check for `options`: empty when the value reads as a Wanted.
std::string check_wanted(const nlohmann::json& value);

// The paper id for the values of LC_PAPER, LC_ALL and LANG (nullopt for an unset variable).
std::string paper_for_locale(std::optional<std::string_view> lc_paper, std::optional<std::string_view> lc_all,
    std::optional<std::string_view> lang);

// The printer list, worked out from the environment once per process and cached.
Printers fallback_printers();

Reply printers(const DecodedArgs& args, CommandContext& context);
Reply print_run(const DecodedArgs& args, CommandContext& context);
Reply print_preview(const DecodedArgs& args, CommandContext& context);
Reply printer_preferences(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
