#pragma once
// Docstrings of the visualiser classes: a description, one block per parameter and, for what
// returns a value, a last block on the result.

#include <initializer_list>
#include <string>
#include <utility>

namespace orvalt::python {

using ParameterDocs = std::initializer_list<std::pair<const char*, const char*>>;

inline std::string docstring(const std::string& description, ParameterDocs parameters, const char* returns = nullptr) {
    std::string text = description;
    for (const auto& [name, meaning] : parameters) {
        text += std::string("\n\nParameter ``") + name + "``:\n    " + meaning;
    }
    if (returns != nullptr) {
        text += std::string("\n\nReturns:\n    ") + returns;
    }
    return text;
}

}  // namespace orvalt::python
