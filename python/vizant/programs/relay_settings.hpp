#pragma once

#include <string>
#include <vector>

namespace orvalt::vizant {

//! Whether a browser page of this origin may connect: loopback origins (http or https, any port)
//! and the listed ones.
bool origin_allowed(const std::string& origin, const std::vector<std::string>& extra);

//! The comma-separated entries of the text, without surrounding white space; empty ones dropped.
std::vector<std::string> split_list(const char* text);

}  // namespace orvalt::vizant
