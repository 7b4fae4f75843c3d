// Depth-limited parsing of outside JSON: the library's own tree builder behind a SAX filter that
// stops at the first array or object beyond the limit, so no part of a too-deep tree is ever built.

#include <orvalt/core/json_input.hpp>

#include <string_view>
#include <utility>
#include <vector>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::json_input {

namespace {

using nlohmann::json;

// Turns outside JSON or BSON into a tree and puts every failure into a sentence naming the source.
// The three parse entry points share parse_limited, which drives this handler through the
// library's SAX parser; values go straight to the inner builder, while each container start must
// first pass the depth count. Too much depth is refused here directly, but malformed input leaves
// as the library's own exception. A caller that catches one hands it to refuse, which words it
// through describe and throws again as an Orvalt error.
class DepthLimitedBuilder {
public:
    // The true lets the inner builder throw on malformed input, so a parse_error call ends in an
    // exception and not in a false return.
    explicit DepthLimitedBuilder(json& result) : builder(result, true) {}

    bool null() { return builder.null(); }
    bool boolean(bool value) { return builder.boolean(value); }
    bool number_integer(json::number_integer_t value) { return builder.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return builder.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return builder.number_float(value, text);
    }
    bool string(json::string_t& value) { return builder.string(value); }
    bool binary(json::binary_t& value) { return builder.binary(value); }
    bool key(json::string_t& value) { return builder.key(value); }

    // The short circuit matters: a refused container never reaches the builder, and false tells
    // the parser to stop.
    bool start_object(std::size_t elements) { return enter() && builder.start_object(elements); }
    bool end_object() {
        --depth;
        return builder.end_object();
    }
    bool start_array(std::size_t elements) { return enter() && builder.start_array(elements); }
    bool end_array() {
        --depth;
        return builder.end_array();
    }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& last_token, const Exception& error) {
        return builder.parse_error(position, last_token, error);
    }

    bool too_deep = false;

private:
    // Counts the container before comparing, so exactly max_depth open levels pass. Were the limit
    // 2, "[[1]]" would parse and "[[[1]]]" would stop at the third bracket. Siblings do not add
    // up, because each end event gives its level back.
    bool enter() {
        if (++depth > max_depth) {
            too_deep = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> builder;
    std::size_t depth = 0;
};

template <class Input>
json parse_limited(Input&& input, nlohmann::detail::input_format_t format, const Source& source) {
    json result;
    DepthLimitedBuilder builder(result);
    // The last argument is strict mode: anything but white space after the JSON value is a parse
    // error, so "{} x" is refused.
    const bool complete = json::sax_parse(std::forward<Input>(input), &builder, format, true);
    // Syntax errors have already thrown by now, so a stop here means depth. The result is then
    // only partly built and must not be returned.
    if (!complete || builder.too_deep) {
        refuse_depth(source);
    }
    return result;
}

[[noreturn]] void fail_from_source(const Source& source, const std::string& message) {
    if (source.topic == "project") {
        throw OrvaltLoadProjectError(message);
    }
    throw OrvaltError(source.topic, message);
}

// substr clamps the length, so a text shorter than lead compares unequal and does not throw.
bool json_text_starts_with(std::string_view text, std::string_view lead) { return text.substr(0, lead.size()) == lead; }

//! "a number", "an object", "null": the JSON library's type names as they read in a sentence.
std::string json_type_with_article(std::string_view type) {
    if (type == "null" || type == "discarded") {
        return std::string(type);
    }
    if (type == "binary") {
        return "binary data";
    }
    // The empty check guards front(), which needs at least one character.
    const bool vowel = !type.empty() && std::string_view("aeiou").find(type.front()) != std::string_view::npos;
    return std::string(vowel ? "an " : "a ") + std::string(type);
}

//! The keys the readers noted while reading (" (reading 'key')", innermost first), as one path.
std::string take_reading_path(std::string& text) {
    constexpr std::string_view open = " (reading '";
    constexpr std::string_view close = "')";
    std::vector<std::string> keys;
    while (text.ends_with(close)) {
        // Searching from the back takes one note per pass, and erasing it exposes the one before.
        // Without an opening mark nothing would be erased, so the loop has to break.
        const auto start = text.rfind(open);
        if (start == std::string::npos) {
            break;
        }
        // The key is what remains between the marks: for a text ending in " (reading 'mass')", 17
        // characters from start less 2 for close and 11 for open leave the 4 of "mass".
        keys.push_back(text.substr(start + open.size(), text.size() - close.size() - start - open.size()));
        text.erase(start);
    }
    std::string path;
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        path += (path.empty() ? "" : ".") + *key;
    }
    return path;
}

}  // namespace

void refuse_depth(const Source& source) {
    fail_from_source(source,
                     source.what + " nests arrays and objects deeper than " + std::to_string(max_depth) + " levels.");
}

std::string describe(const nlohmann::json::exception& error) {
    std::string text = error.what();
    // The library's own prefix, "[json.exception.type_error.302] ", means nothing to a user.
    if (json_text_starts_with(text, "[json.exception.")) {
        const auto end = text.find("] ");
        if (end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    // Must come before the matches below: it also cuts the notes off text, and the tests on how
    // the message ends would fail with them still attached.
    const std::string path = take_reading_path(text);
    const std::string subject = path.empty() ? "a value" : "'" + path + "'";

    constexpr std::string_view type_lead = "type must be ";
    constexpr std::string_view type_middle = ", but is ";
    // "type must be number, but is string" read under mass becomes "'mass' must be a number, not a
    // string".
    if (json_text_starts_with(text, type_lead)) {
        const auto middle = text.find(type_middle);
        if (middle != std::string::npos) {
            const auto expected = text.substr(type_lead.size(), middle - type_lead.size());
            const auto given = text.substr(middle + type_middle.size());
            return subject + " must be " + json_type_with_article(expected) + ", not " + json_type_with_article(given);
        }
    }
    constexpr std::string_view key_lead = "key '";
    constexpr std::string_view key_end = "' not found";
    if (json_text_starts_with(text, key_lead) && text.ends_with(key_end)) {
        const auto key = text.substr(key_lead.size(), text.size() - key_lead.size() - key_end.size());
        // The missing key itself is not in the path, so it is appended: path "body" and key "mass"
        // give "'body.mass' is missing".
        return "'" + (path.empty() ? key : path + "." + key) + "' is missing";
    }
    constexpr std::string_view index_lead = "array index ";
    constexpr std::string_view index_end = " is out of range";
    if (json_text_starts_with(text, index_lead) && text.ends_with(index_end)) {
        const auto index = text.substr(index_lead.size(), text.size() - index_lead.size() - index_end.size());
        return subject + " has no entry at index " + index;
    }
    // Messages of any other form keep the library's wording, led by the path if there is one.
    return path.empty() ? text : subject + ": " + text;
}

void refuse(const Source& source, const nlohmann::json::exception& error) {
    // The error arrives as the base class, so its dynamic type separates malformed text from
    // well-formed JSON holding the wrong values.
    if (dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr) {
        fail_from_source(source, source.what + " is not valid JSON: " + describe(error) + ".");
    }
    fail_from_source(source, source.what + ": " + describe(error) + ".");
}

json parse(std::string_view text, const Source& source) {
    return parse_limited(text, nlohmann::detail::input_format_t::json, source);
}

json parse(std::istream& stream, const Source& source) {
    return parse_limited(stream, nlohmann::detail::input_format_t::json, source);
}

// The outer BSON document counts as the first level, as an outermost JSON object does.
json parse_bson(const std::vector<unsigned char>& bytes, const Source& source) {
    return parse_limited(bytes, nlohmann::detail::input_format_t::bson, source);
}

}  // namespace orvalt::json_input
