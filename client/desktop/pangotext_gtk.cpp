/*
 * Draws widget text by wrapping the caller's pixel bytes in a cairo image surface for the span
 * between begin and end, then laying out each text with Pango onto that surface. draw does nothing
 * outside that span. end destroys the context, then flushes and frees the surface; begin and the
 * destructor both call it, so a second begin releases the first surface.
 */
#include "desktop/pangotext_gtk.h"

#include <pango/pangocairo.h>

#include <cstdlib>

namespace vpn::gtkshell {
namespace {

// The Windows widget uses its system UI face; here the Noto faces the
// desktop packages bring, with fontconfig filling in anything missing.
constexpr const char* kFamilies = "Noto Sans, Noto Sans CJK SC, DejaVu Sans, sans-serif";

}  // namespace

PangoTextPainter::~PangoTextPainter() { end(); }

void PangoTextPainter::begin(SurfaceView s) {
    end();
    // The pixels are opaque, so cairo's premultiplied form is the same bytes.
    surface_ = cairo_image_surface_create_for_data(s.px, CAIRO_FORMAT_ARGB32, s.width, s.height, s.width * 4);
    cr_ = cairo_create(surface_);
}

void PangoTextPainter::draw(const std::string& text, int x, int y, int w, int h, int fontHeight, int weight,
                            std::uint32_t colorRef) {
    if (cr_ == nullptr) return;
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    PangoFontDescription* font = pango_font_description_from_string(kFamilies);
    // fontHeight may be negative; only its magnitude is used, as an absolute pixel size in Pango
    // units.
    pango_font_description_set_absolute_size(font, std::abs(fontHeight) * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    // Setting the layout width to the box makes the centred alignment centre within it; with no
    // ellipsis, overflowing text is cut only by the clip below.
    pango_layout_set_width(layout, w * PANGO_SCALE);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(layout, &lw, &lh);
    cairo_save(cr_);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_clip(cr_);
    // colorRef holds red in the low byte, then green, then blue; e.g. 0x0000FF draws pure red.
    cairo_set_source_rgb(cr_, (colorRef & 0xFF) / 255.0, ((colorRef >> 8) & 0xFF) / 255.0,
                         ((colorRef >> 16) & 0xFF) / 255.0);
    // Centres the laid-out text vertically: a box of height 20 with a 14-pixel layout starts the
    // text at y + 3.
    cairo_move_to(cr_, x, y + (h - lh) / 2.0);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    pango_font_description_free(font);
    g_object_unref(layout);
}

void PangoTextPainter::end() {
    if (cr_ != nullptr) {
        cairo_destroy(cr_);
        cr_ = nullptr;
    }
    if (surface_ != nullptr) {
        cairo_surface_flush(surface_);
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
}

}  // namespace vpn::gtkshell
