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

// A progressive file whose scans have brought every coefficient of every component to full
// precision (libjpeg sets the precision when a scan starts) has all its scans: at its end only
// the EOI marker can be missing. If the last scan's data is cut, its decoder still runs out of
// bits and says so.
bool progression_complete(j_common_ptr common) {
    if (!common->is_decompressor) return false;
    const auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (!cinfo->progressive_mode || cinfo->coef_bits == nullptr) return false;
    for (int c = 0; c < cinfo->num_components; ++c) {
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (cinfo->coef_bits[c][k] != 0) return false;
        }
    }
    return true;
}

void trap_message(j_common_ptr cinfo, int level) {
    // level -1 is a warning; higher levels are trace messages.
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    const auto* trap = reinterpret_cast<const JpegTrap*>(cinfo->err);
    if (code == JWRN_JPEG_EOF && (trap->end_of_file_harmless || progression_complete(cinfo))) {
        return;
    }
    if (damages_pixels(code)) trap_error(cinfo);
}

// Runs inside libjpeg like an error exit, and leaves the same way.
void check_stop(j_common_ptr cinfo) {
    const auto* monitor = reinterpret_cast<const JpegStopMonitor*>(cinfo->progress);
    if (!monitor->stop->requested()) return;
    auto* trap = reinterpret_cast<JpegTrap*>(cinfo->err);
    trap->stopped = true;
    std::longjmp(trap->jump, 1);
}

}  // namespace

jpeg_error_mgr* install_jpeg_trap(JpegTrap& trap) {
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = trap_error;
    trap.manager.emit_message = trap_message;
    trap.message[0] = '\0';
    trap.end_of_file_harmless = false;
    trap.stopped = false;
    return &trap.manager;
}

void install_stop_monitor(j_decompress_ptr cinfo, JpegStopMonitor& monitor, const StopFlag& stop) {
    monitor.manager = {};
    monitor.manager.progress_monitor = check_stop;
    monitor.stop = &stop;
    cinfo->progress = &monitor.manager;
}

}  // namespace zorv::image
