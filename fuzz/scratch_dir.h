// A private temporary folder for one fuzzer process, removed when the process ends normally
// (a crash leaves it behind with the input that caused it).
// Targets keep one (function-local) so each input costs a file write, not a mkdtemp.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/file_io.h"

namespace zorv::fuzz {

class ScratchDir {
  public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zorv-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

    // Writes a file inside the folder; the harness cannot go on without it.
    std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const {
        std::filesystem::path file = path_ / name;
        if (!write_file(file, bytes)) std::abort();
        return file;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace zorv::fuzz
