// Collects what the process writes to its standard error (file descriptor 2) while it lives.
#pragma once

#include <string>

namespace zorv::test {

class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();  // restores standard error
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    const std::string& text();

  private:
    int saved_ = -1;
    int read_end_ = -1;
    std::string text_;
};

}  // namespace zorv::test
