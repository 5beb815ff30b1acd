#include <gtest/gtest.h>

#include "transfer/request_check.h"

namespace zorv::transfer {
namespace {

TEST(FramingAcceptable, OnlyAFinalChunkedAndOneHost) {
    struct Case {
        const char* what;
        unsigned version;
        std::size_t hosts;
        std::vector<std::string_view> codings;
        bool acceptable;
    };
    const Case cases[] = {
        {"plain HTTP/1.1", 11, 1, {}, true},
        {"HTTP/1.1 without Host", 11, 0, {}, false},
        {"two Hosts", 11, 2, {}, false},
        {"HTTP/1.0 without Host", 10, 0, {}, true},
        {"HTTP/1.0 with two Hosts", 10, 2, {}, false},
        {"chunked", 11, 1, {"chunked"}, true},
        {"Chunked in capitals, spaces around", 11, 1, {" Chunked\t"}, true},
        {"gzip, chunked", 11, 1, {"gzip, chunked"}, true},
        {"gzip then chunked in two fields", 11, 1, {"gzip", "chunked"}, true},
        {"gzip", 11, 1, {"gzip"}, false},
        {"identity", 11, 1, {"identity"}, false},
        {"chunked, gzip", 11, 1, {"chunked, gzip"}, false},
        {"chunked twice", 11, 1, {"chunked", "chunked"}, false},
        {"an empty field", 11, 1, {""}, false},
        {"only commas", 11, 1, {" , ,"}, false},
        {"chunked with an empty element after it", 11, 1, {"chunked, "}, true},
        {"chunked with a parameter", 11, 1, {"chunked;x=1"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framing_acceptable(c.version, c.hosts, c.codings), c.acceptable) << c.what;
    }
}

}  // namespace
}  // namespace zorv::transfer
