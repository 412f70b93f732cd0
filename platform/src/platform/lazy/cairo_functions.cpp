// Cairo's functions used by this program, forwarded to the library loaded on first use. Without the library a
// surface is never made (null), so the drawing code sees an image it cannot draw on and reports that.
#include <cairo.h>

#include "platform/lazy/forward.h"

// Gives the program Cairo functions with Cairo's own names, so drawing code calls them as usual
// while libcairo is opened only when the first of them runs. Each macro line makes one extern "C"
// function that keeps its own cached address and passes its arguments on in the order of the
// second list, which must match the parameters. When the library or a function is missing, calls
// that return a pointer give null, sizes and the stride give 0, status calls give an error and
// void calls do nothing. A caller therefore learns of the failure from cairo_surface_status, not
// from the drawing calls, which stay silent.
DRAVIK_FORWARD(Cairo, cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height),
               (format, width, height), nullptr)
DRAVIK_FORWARD(Cairo, cairo_surface_t*, cairo_image_surface_create_from_png_stream,
               (cairo_read_func_t read_func, void* closure), (read_func, closure), nullptr)
DRAVIK_FORWARD(Cairo, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t * surface), (surface), nullptr)
DRAVIK_FORWARD(Cairo, int, cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface), 0)
DRAVIK_FORWARD(Cairo, int, cairo_image_surface_get_width, (cairo_surface_t * surface), (surface), 0)
DRAVIK_FORWARD(Cairo, int, cairo_image_surface_get_height, (cairo_surface_t * surface), (surface), 0)
DRAVIK_FORWARD(Cairo, cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface),
               CAIRO_STATUS_NO_MEMORY)
DRAVIK_FORWARD(Cairo, cairo_status_t, cairo_surface_write_to_png_stream,
               (cairo_surface_t * surface, cairo_write_func_t write_func, void* closure), (surface, write_func, closure),
               CAIRO_STATUS_WRITE_ERROR)
DRAVIK_FORWARD_VOID(Cairo, cairo_surface_flush, (cairo_surface_t * surface), (surface))
DRAVIK_FORWARD_VOID(Cairo, cairo_surface_mark_dirty, (cairo_surface_t * surface), (surface))
DRAVIK_FORWARD_VOID(Cairo, cairo_surface_destroy, (cairo_surface_t * surface), (surface))

DRAVIK_FORWARD(Cairo, cairo_t*, cairo_create, (cairo_surface_t * target), (target), nullptr)
DRAVIK_FORWARD_VOID(Cairo, cairo_destroy, (cairo_t * cr), (cr))
DRAVIK_FORWARD_VOID(Cairo, cairo_save, (cairo_t * cr), (cr))
DRAVIK_FORWARD_VOID(Cairo, cairo_restore, (cairo_t * cr), (cr))
DRAVIK_FORWARD(Cairo, cairo_pattern_t*, cairo_get_source, (cairo_t * cr), (cr), nullptr)
DRAVIK_FORWARD_VOID(Cairo, cairo_pattern_set_filter, (cairo_pattern_t * pattern, cairo_filter_t filter),
                    (pattern, filter))
DRAVIK_FORWARD_VOID(Cairo, cairo_set_source_rgb, (cairo_t * cr, double red, double green, double blue),
                    (cr, red, green, blue))
DRAVIK_FORWARD_VOID(Cairo, cairo_set_source_surface, (cairo_t * cr, cairo_surface_t* surface, double x, double y),
                    (cr, surface, x, y))
DRAVIK_FORWARD_VOID(Cairo, cairo_set_operator, (cairo_t * cr, cairo_operator_t op), (cr, op))
DRAVIK_FORWARD_VOID(Cairo, cairo_set_antialias, (cairo_t * cr, cairo_antialias_t antialias), (cr, antialias))
DRAVIK_FORWARD_VOID(Cairo, cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
DRAVIK_FORWARD_VOID(Cairo, cairo_set_line_join, (cairo_t * cr, cairo_line_join_t line_join), (cr, line_join))
DRAVIK_FORWARD_VOID(Cairo, cairo_set_line_cap, (cairo_t * cr, cairo_line_cap_t line_cap), (cr, line_cap))
DRAVIK_FORWARD_VOID(Cairo, cairo_set_miter_limit, (cairo_t * cr, double limit), (cr, limit))
DRAVIK_FORWARD_VOID(Cairo, cairo_translate, (cairo_t * cr, double tx, double ty), (cr, tx, ty))
DRAVIK_FORWARD_VOID(Cairo, cairo_scale, (cairo_t * cr, double sx, double sy), (cr, sx, sy))
DRAVIK_FORWARD_VOID(Cairo, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
DRAVIK_FORWARD_VOID(Cairo, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
DRAVIK_FORWARD_VOID(Cairo, cairo_rectangle, (cairo_t * cr, double x, double y, double width, double height),
                    (cr, x, y, width, height))
DRAVIK_FORWARD_VOID(Cairo, cairo_arc, (cairo_t * cr, double xc, double yc, double radius, double angle1, double angle2),
                    (cr, xc, yc, radius, angle1, angle2))
DRAVIK_FORWARD_VOID(Cairo, cairo_paint, (cairo_t * cr), (cr))
DRAVIK_FORWARD_VOID(Cairo, cairo_fill, (cairo_t * cr), (cr))
DRAVIK_FORWARD_VOID(Cairo, cairo_stroke, (cairo_t * cr), (cr))
