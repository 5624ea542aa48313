// Widget texts drawn with Pango through cairo straight into the widget's
// pixel bytes.
#pragma once

#include <cairo.h>

#include "widgetframe.h"

namespace vpn::gtkshell {

class PangoTextPainter final : public WidgetTextPainter {
public:
    PangoTextPainter() = default;
    ~PangoTextPainter() override;
    PangoTextPainter(const PangoTextPainter&) = delete;
    PangoTextPainter& operator=(const PangoTextPainter&) = delete;

    void begin(SurfaceView surface) override;
    void draw(const std::string& text, int x, int y, int w, int h, int fontHeight, int weight,
              std::uint32_t colorRef) override;
    void end() override;

private:
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

}  // namespace vpn::gtkshell
