#include "app/render_path.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>

#if QT_CONFIG(opengl)
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#endif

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

#if !defined(Q_OS_MACOS)
// GL_RENDERER of the OpenGL that this display offers, or nothing when no context can be made
// current. Qt has already made the global share context (the web engine asks for one), so the
// probe costs a small off-screen surface, not a second driver start.
std::optional<std::string> opengl_renderer() {
#if QT_CONFIG(opengl)
    QOpenGLContext* context = QOpenGLContext::globalShareContext();
    std::unique_ptr<QOpenGLContext> own;
    if (context == nullptr) {
        own = std::make_unique<QOpenGLContext>();
        if (!own->create()) return std::nullopt;
        context = own.get();
    }
    if (!context->isValid()) return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface)) return std::nullopt;
    const auto* name =
        reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
    std::optional<std::string> renderer;
    if (name != nullptr) renderer = name;
    context->doneCurrent();
    return renderer;
#else
    return std::nullopt;
#endif
}

bool backend_named_in_environment() {
    return !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
           !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
}
#endif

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

RenderPath choose_render_path() {
#if defined(Q_OS_MACOS)
    return RenderPath::Gpu;  // Metal on a real GPU
#else
    if (backend_named_in_environment()) {
        return qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software")
                   ? RenderPath::Software
                   : RenderPath::Gpu;
    }
    const std::optional<std::string> renderer = opengl_renderer();
    const RenderPath path =
        render_path_for(renderer ? std::optional<std::string_view>(*renderer) : std::nullopt);
    if (path == RenderPath::Software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return path;
#endif
}

}  // namespace zorv::app
