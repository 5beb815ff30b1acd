#include "app/startup/render_path.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>
#include <memory>
#include <string>

#include "app/app_log.h"

#if QT_CONFIG(opengl)
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#endif

namespace zorv::app {
namespace {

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

DrawingEnvironment drawing_environment() {
    return {qEnvironmentVariable("QT_QUICK_BACKEND").toStdString(),
            qEnvironmentVariable("QSG_RHI_BACKEND").toStdString(),
            qEnvironmentVariable("QT_OPENGL").toStdString()};
}
#endif

}  // namespace

RenderPath choose_render_path() {
#if defined(Q_OS_MACOS)
    return RenderPath::Gpu;  // Metal on a real GPU
#else
    if (const auto chosen = render_path_from_environment(drawing_environment())) {
        if (*chosen == RenderPath::Software)
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qCInfo(windowLog).noquote()
            << "drawing with" << render_path_name(*chosen).data() << "as the environment asks";
        return *chosen;
    }
    const std::optional<std::string> renderer = opengl_renderer();
    const RenderPath path =
        render_path_for(renderer ? std::optional<std::string_view>(*renderer) : std::nullopt);
    if (path == RenderPath::Software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(windowLog).noquote() << "drawing with" << render_path_name(path).data()
                                << "(OpenGL renderer:"
                                << (renderer ? renderer->c_str() : "none could be made") << ")";
    return path;
#endif
}

}  // namespace zorv::app
