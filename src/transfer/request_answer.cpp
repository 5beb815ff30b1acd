#include "transfer/request_answer.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <limits>
#include <string>
#include <vector>

#include "transfer/request_check.h"

namespace zorv::transfer {
namespace {

namespace http = boost::beast::http;
using error_code = boost::system::error_code;

RequestAnswer refuse(Answer answer, unsigned version) {
    // What follows the refused part must not be read as another request.
    return {std::move(answer), version, false, false, true};
}

}  // namespace

void prepare_parser(RequestParser& parser, std::size_t max_header_bytes) {
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    // Bodies are never read, so no announced size is too large to answer.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

std::optional<RequestAnswer> answer_head(const error_code& error, const RequestParser& parser,
                                         const Routes& routes, bool expired) {
    if (error == http::error::header_limit) return refuse(Routes::header_too_large(), 11);
    if (error == http::error::end_of_stream || error == http::error::partial_message) {
        return std::nullopt;
    }
    if (error && error.category() == http::make_error_code(http::error::bad_target).category()) {
        return refuse(Routes::bad_request(), 11);
    }
    if (error) return std::nullopt;  // timed out, reset, given up for a newer client, closing

    const auto& request = parser.get();
    std::vector<std::string_view> codings;
    const auto [first, last] = request.equal_range(http::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        codings.emplace_back(field->value().data(), field->value().size());
    }
    if (!framing_acceptable(request.version(), request.count(http::field::host), codings)) {
        // Where this request ends is unclear.
        return refuse(Routes::bad_request(), request.version());
    }
    const auto target = request.target();
    RequestAnswer result{routes.answer(request.method() == http::verb::get,
                                       std::string_view(target.data(), target.size()), expired),
                         request.version()};
    // A request body is never read: answer, then drain it and close.
    result.unread_input = !parser.is_done();
    result.keep_alive = request.keep_alive() && !result.unread_input && !result.answer.closes &&
                        !result.answer.ends_session;
    result.head_only = request.method() == http::verb::head;
    return result;
}

ParsedAnswer answer_bytes(std::string_view bytes, const Routes& routes, bool expired,
                          std::size_t max_header_bytes) {
    RequestParser parser;
    prepare_parser(parser, max_header_bytes);
    error_code error;
    // Without eager parsing the parser stops at the end of the head, as the connection's does.
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (error == http::error::need_more) {
        // The client closed before the head ended.
        error = parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
    } else if (!error && !parser.is_header_done()) {
        error = http::error::partial_message;
    }
    return {answer_head(error, parser, routes, expired), error ? 0 : used};
}

}  // namespace zorv::transfer
