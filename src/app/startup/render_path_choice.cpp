#include "app/startup/render_path_choice.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zorv::app {
namespace {

// Renderer names of rasterisers that run on the CPU, lower case: Mesa's (llvmpipe, softpipe,
// the classic swrast "Software Rasterizer", lavapipe under zink), Google's SwiftShader, Mesa's
// off-screen library, Windows' WARP and GDI fallbacks, and Apple's.
constexpr std::array kSoftwareRenderers = {
    std::string_view("llvmpipe"),
    std::string_view("softpipe"),
    std::string_view("software rasterizer"),
    std::string_view("swrast"),
    std::string_view("lavapipe"),
    std::string_view("swiftshader"),
    std::string_view("mesa offscreen"),
    std::string_view("microsoft basic render driver"),
    std::string_view("gdi generic"),
    std::string_view("apple software renderer"),
};

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
    const std::string name = lower_case(gl_renderer);
    // A renderer that does not say what it is cannot be trusted to be a GPU.
    if (name.find_first_not_of(" \t") == std::string::npos) return true;
    return std::any_of(
        kSoftwareRenderers.begin(), kSoftwareRenderers.end(),
        [&](std::string_view known) { return name.find(known) != std::string::npos; });
}

RenderPath render_path_for(std::optional<std::string_view> gl_renderer) {
    if (!gl_renderer || is_software_renderer(*gl_renderer)) return RenderPath::Software;
    return RenderPath::Gpu;
}

std::optional<RenderPath> render_path_from_environment(const DrawingEnvironment& environment) {
    if (!environment.quick_backend.empty() || !environment.rhi_backend.empty()) {
        return lower_case(environment.quick_backend) == "software" ? RenderPath::Software
                                                                   : RenderPath::Gpu;
    }
    if (lower_case(environment.qt_opengl) == "software") return RenderPath::Software;
    return std::nullopt;
}

std::string_view render_path_name(RenderPath path) {
    return path == RenderPath::Software ? "Qt Quick's software scene graph" : "the GPU";
}

}  // namespace zorv::app
