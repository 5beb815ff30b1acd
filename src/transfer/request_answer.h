// From one request head to the answer a session gives it: the parser settings, the framing check
// and the routes, without a socket. The connection and the request fuzzer share it.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

#include "transfer/routes.h"

namespace zorv::transfer {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// Sets up a fresh parser for the next request head of a connection.
void prepare_parser(RequestParser& parser, std::size_t max_header_bytes);

struct RequestAnswer {
    Answer answer;
    unsigned version = 11;  // of the response: the request's, or 1.1 when none was read
    bool keep_alive = false;
    bool head_only = false;  // a HEAD request: the body is left out
    // A body or the rest of a refused header follows: drain it and close, never read it as the
    // next request.
    bool unread_input = false;
};

// The answer to the head that `parser` read with outcome `error`; nothing when there is no one
// to answer (the client went away, timed out or stopped in mid-header).
std::optional<RequestAnswer> answer_head(const boost::system::error_code& error,
                                         const RequestParser& parser, const Routes& routes,
                                         bool expired);

struct ParsedAnswer {
    std::optional<RequestAnswer> answer;
    std::size_t head_bytes = 0;  // how much of the input the head took; 0 when it did not end
};

// `bytes` as everything a client sent before closing: parsed exactly as the connection parses
// what it reads, then answered.
ParsedAnswer answer_bytes(std::string_view bytes, const Routes& routes, bool expired,
                          std::size_t max_header_bytes);

}  // namespace zorv::transfer
