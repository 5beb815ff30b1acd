#include <nlohmann/json.hpp>

#include "transfer/transfer.h"

namespace zorv::transfer {

std::string to_json(const TransferInfo& info) {
    nlohmann::ordered_json json;
    json["qrSvg"] = info.qr_svg;
    json["expiresInSeconds"] = info.expires_in_seconds;
    return json.dump();
}

}  // namespace zorv::transfer
