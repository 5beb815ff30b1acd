// How the window is drawn. The web view composes its page through Qt Quick, which by default
// draws with OpenGL. Where OpenGL itself runs on the CPU (Mesa's llvmpipe on a machine without
// GPU acceleration, or under Xvfb), every frame is rasterised twice in software and the
// rasteriser's threads take CPU from a preparation; Qt Quick's own software renderer paints the
// same page for a fraction of that.
#pragma once

#include <optional>
#include <string_view>

namespace zorv::app {

enum class RenderPath {
    Gpu,       // Qt's default: OpenGL (on macOS, Metal)
    Software,  // Qt Quick's software scene graph
};

// True when an OpenGL renderer name (GL_RENDERER) is a rasteriser running on the CPU.
bool is_software_renderer(std::string_view gl_renderer);

// The path for the OpenGL renderer that a probe found; no renderer means no OpenGL context
// could be made.
RenderPath render_path_for(std::optional<std::string_view> gl_renderer);

// Probes OpenGL and tells Qt Quick which path to take. Call once, after QApplication exists
// and before the first window. A graphics back end named in the environment (QT_QUICK_BACKEND,
// QSG_RHI_BACKEND) is left to Qt, and macOS keeps its default. Returns the path in effect.
RenderPath choose_render_path();

}  // namespace zorv::app
