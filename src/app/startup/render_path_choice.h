// Which way the window is drawn, decided without Qt so it can be tested anywhere. The web view
// composes its page through Qt Quick, which by default draws with OpenGL. Where OpenGL itself
// runs on the CPU (Mesa's llvmpipe on a machine without GPU acceleration, or under Xvfb), every
// frame is rasterised twice in software and the rasteriser's threads take CPU from a
// preparation; Qt Quick's own software renderer paints the same page for a fraction of that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorv::app {

enum class RenderPath {
    Gpu,       // Qt's default: OpenGL (on macOS, Metal)
    Software,  // Qt Quick's software scene graph
};

// What the user's environment says about drawing (each empty when unset or empty).
struct DrawingEnvironment {
    std::string quick_backend;  // QT_QUICK_BACKEND
    std::string rhi_backend;    // QSG_RHI_BACKEND
    std::string qt_opengl;      // QT_OPENGL
};

// True when an OpenGL renderer name (GL_RENDERER) is a rasteriser running on the CPU.
bool is_software_renderer(std::string_view gl_renderer);

// The path for the OpenGL renderer that a probe found; no renderer means no OpenGL context
// could be made.
RenderPath render_path_for(std::optional<std::string_view> gl_renderer);

// What the environment decides before any probe: a back end named there is Qt's to honour, and
// software OpenGL asked for by name is drawn by the software scene graph. Empty: probe OpenGL.
std::optional<RenderPath> render_path_from_environment(const DrawingEnvironment& environment);

std::string_view render_path_name(RenderPath path);

}  // namespace zorv::app
