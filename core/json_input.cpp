// Depth-limited parsing of outside JSON: the library's own tree builder behind a SAX filter that
// stops at the first array or object beyond the limit, so no part of a too-deep tree is ever built.

#include <orvalt/core/json_input.hpp>

#include <utility>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::json_input {

namespace {

using nlohmann::json;

class DepthLimitedBuilder {
public:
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
    const bool complete = json::sax_parse(std::forward<Input>(input), &builder, format, true);
    if (!complete || builder.too_deep) {
        refuse_depth(source);
    }
    return result;
}

}  // namespace

void refuse_depth(const Source& source) {
    const std::string message =
        source.what + " nests arrays and objects deeper than " + std::to_string(max_depth) + " levels.";
    if (source.topic == "project") {
        throw OrvaltLoadProjectError(message);
    }
    throw OrvaltError(source.topic, message);
}

json parse(std::string_view text, const Source& source) {
    return parse_limited(text, nlohmann::detail::input_format_t::json, source);
}

json parse(std::istream& stream, const Source& source) {
    return parse_limited(stream, nlohmann::detail::input_format_t::json, source);
}

json parse_bson(const std::vector<unsigned char>& bytes, const Source& source) {
    return parse_limited(bytes, nlohmann::detail::input_format_t::bson, source);
}

}  // namespace orvalt::json_input
