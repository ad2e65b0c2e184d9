#pragma once
// What a window is built from; pure, so the setup hook and new windows can be tested without GTK.

#include <string>
#include <vector>

namespace zorv {

struct WindowOptions {
    std::string label;
    std::string page = "index.html";
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    // Scripts run at the start of every document load in the main frame, after the page API.
    std::vector<std::string> init_scripts;
    bool decorations = false;
};

} // namespace zorv
