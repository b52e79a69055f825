/*
 * Decodes MessagePack bytes into a JSON value with a limit on nesting. The parser reports each
 * container to a handler that counts the open ones and refuses one too many, which stops the
 * parse. Failures leave as parse_error exceptions.
 */
#include "msgpackdecoder_p.h"

#include <string>

namespace Drasnel {

namespace {

// Far more than any record needs; unknown keys may hold small nested values.
constexpr int maximumDepth = 32;

class DepthLimitedParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json>
{
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

public:
    using Base::Base;

    // The depth is checked first, so a refused container is never added to the result.
    bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
    bool end_object()
    {
        --_depth;
        return Base::end_object();
    }
    bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
    bool end_array()
    {
        --_depth;
        return Base::end_array();
    }

    bool tooDeep() const { return _tooDeep; }

private:
    bool enter()
    {
        // Thirty-two containers may be open at once; the next one raises the count to 33 and is
        // refused.
        if (++_depth <= maximumDepth)
            return true;
        _tooDeep = true;
        return false;
    }

    int _depth = 0;
    bool _tooDeep = false;
};

} // namespace

nlohmann::json decodeMsgPack(const std::vector<std::uint8_t> &bytes)
{
    nlohmann::json result;
    DepthLimitedParser parser(result);
    // The last argument makes bytes left over after the value an error.
    const bool ok = nlohmann::json::sax_parse(bytes, &parser, nlohmann::json::input_format_t::msgpack, true);
    // Asked before the general check, since a refused container also makes the parse return false.
    if (parser.tooDeep()) {
        throw nlohmann::json::parse_error::create(
                113, 0, "MessagePack value nested deeper than " + std::to_string(maximumDepth) + " levels", nullptr);
    }
    if (!ok) {
        // Errors are raised by the parser itself; this only guards against a silent failure.
        throw nlohmann::json::parse_error::create(110, 0, "cannot decode MessagePack value", nullptr);
    }
    return result;
}

} // namespace Drasnel
