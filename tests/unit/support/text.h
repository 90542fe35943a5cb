// Reading test output as text: whether a part stands in it, and its lines.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace quillbox::test_support {

// Whether `part` stands anywhere in `text`.
inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Returns the lines of `text` without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace quillbox::test_support
