#include "support/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <stdexcept>

namespace zorv::test {

StderrCapture::StderrCapture() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(ends[1], 2);
    ::close(ends[1]);
    read_end_ = ends[0];
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(read_end_);
}

const std::string& StderrCapture::text() {
    std::fflush(stderr);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_end_, buffer, sizeof buffer)) > 0)
        text_.append(buffer, n);
    return text_;
}

}  // namespace zorv::test
