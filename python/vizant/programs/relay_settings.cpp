/*
 * Splits a comma-separated setting into entries and decides, from such a list and a fixed set of
 * loopback hosts, whether an origin may connect; both functions work on plain text and keep no
 * state.
 */
#include "relay_settings.hpp"

namespace orvalt::vizant {

std::vector<std::string> split_list(const char* text) {
    std::vector<std::string> entries;
    if (text == nullptr) {
        return entries;
    }
    const std::string all(text);
    std::size_t begin = 0;
    while (begin <= all.size()) {
        auto end = all.find(',', begin);
        if (end == std::string::npos) {
            end = all.size();
        }
        const auto first = all.find_first_not_of(" \t", begin);
        // Searches back from the character before the comma: in " a , b" the first entry starts
        // and ends at index 1 and gives "a". For a blank entry the first other character lies at
        // or past end, so nothing is added.
        const auto last = all.find_last_not_of(" \t", end == 0 ? 0 : end - 1);
        if (first != std::string::npos && first < end && last != std::string::npos && last >= first) {
            entries.push_back(all.substr(first, last - first + 1));
        }
        begin = end + 1;
    }
    return entries;
}

bool origin_allowed(const std::string& origin, const std::vector<std::string>& extra) {
    for (const auto& allowed : extra) {
        if (origin == allowed) {
            return true;
        }
    }
    for (const char* scheme : {"http://", "https://"}) {
        const std::string prefix(scheme);
        if (origin.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const auto rest = origin.substr(prefix.size());
        for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) {
            const std::string name(host);
            if (rest == name) {
                return true;
            }
            // The colon is part of the comparison, so "localhost.example" does not match
            // "localhost", and "localhost:" fails because no digit follows.
            if (rest.compare(0, name.size() + 1, name + ":") == 0) {
                const auto digits = rest.substr(name.size() + 1);
                if (!digits.empty() && digits.size() <= 5 &&
                    digits.find_first_not_of("0123456789") == std::string::npos) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace orvalt::vizant
