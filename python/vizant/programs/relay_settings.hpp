#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvalt::vizant {

//! The decimal int at the start of the text (after white space and a sign), or none when there is
//! no digit or it lies outside the int range.
std::optional<int> read_int(const char* text);

//! Whether a browser page of this origin may connect: loopback origins (http or https, any port)
//! and those in the comma-separated list.
bool origin_allowed(const std::string& origin, const std::vector<std::string>& extra);

//! The comma-separated entries of the text, without surrounding white space; empty ones dropped.
std::vector<std::string> split_list(const char* text);

}  // namespace orvalt::vizant
