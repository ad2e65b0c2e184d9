#pragma once
// The cached cloud fonts of the Office suite, handed to the page as a FontPack: for each font
// file, its length as four little-endian bytes and then its bytes.

#include <string>
#include <string_view>

#include "command.h"

namespace zorv {

// A family name that can only name one folder below the font cache: 1 to 64 of ASCII letters,
// digits, spaces and hyphens, with no space at either end.
bool is_office_family(std::string_view family);

// Whether a folder entry's name has the extension of a font file we send (ttf, otf, any case).
bool is_font_file_name(std::string_view name);

Reply office_font(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
