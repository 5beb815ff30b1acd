// start() with what only tests and tools need besides the TransferInfo.
#pragma once

#include <filesystem>
#include <string>

#include "transfer/server.h"
#include "transfer/transfer.h"

namespace zorv::transfer {

struct StartedSession {
    TransferInfo info;
    std::string base_url;  // holds the token: never log it
    std::string deep_link;
};

// `limits` lets tests shorten the idle timeout or lower the connection limit.
Result<StartedSession> start_session(const std::filesystem::path& gallery_dir, TransferState& state,
                                     const StartOptions& options, const ServerLimits& limits = {});

}  // namespace zorv::transfer
