// Tells Qt Quick how to draw the window (see render_path_choice.h for why it matters).
#pragma once

#include "app/startup/render_path_choice.h"

namespace zorv::app {

// Reads the environment, probes OpenGL when it must, tells Qt Quick which path to take and logs
// the choice. Call once, after QApplication exists and before the first window. macOS keeps its
// default (Metal). Returns the path in effect.
RenderPath choose_render_path();

}  // namespace zorv::app
