#include "image/jpeg_trap.h"

#include <jerror.h>

namespace zorv::image {
namespace {

void trap_error(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<JpegTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
}

bool damages_pixels(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL:
#if defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
        case JWRN_ARITH_BAD_CODE:
#endif
            return true;
        default:
            return false;
    }
}

void trap_message(j_common_ptr cinfo, int level) {
    // level -1 is a warning; higher levels are trace messages.
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    const auto* trap = reinterpret_cast<const JpegTrap*>(cinfo->err);
    if (code == JWRN_JPEG_EOF && trap->end_of_file_harmless) return;
    if (damages_pixels(code)) trap_error(cinfo);
}

}  // namespace

jpeg_error_mgr* install_jpeg_trap(JpegTrap& trap) {
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = trap_error;
    trap.manager.emit_message = trap_message;
    trap.message[0] = '\0';
    trap.end_of_file_harmless = false;
    return &trap.manager;
}

}  // namespace zorv::image
