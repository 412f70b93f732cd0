/*
 * Draws a resolved stamp into a canvas, with cairo for shapes and pictures and separate text calls
 * for words. Margins, note band and the image and text boxes are worked out first, then how many
 * text blocks fit, and only then is anything drawn. The size reached by the first text line later
 * caps the legal note, so the lines must be laid out before the note. Cairo and the text calls
 * share one surface, hence the flush before text and the dirty mark at the end.
 */
#include "appearance/raster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <cairo.h>

#include "appearance/fonts.h"
#include "appearance/logo_store.h"
#include "appearance/text_util.h"

namespace dravik_qes_core::appearance {

namespace {

constexpr Rgb kBlue{26, 115, 232};
constexpr Rgb kDark{32, 33, 36};
constexpr Rgb kRed{192, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kSeparator{208, 215, 222};

struct Box {
  float x = 0, y = 0, w = 0, h = 0;
};

void set_source(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// The clamp of the legend sizes: when the limits cross, the upper one wins.
float clamp_size(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

struct PngRead {
  const std::string* data;
  std::size_t pos;
};

// A read past the end fails as a whole instead of giving fewer bytes, so a truncated file ends as
// a surface in an error state, which the caller tests.
cairo_status_t read_png(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngRead*>(closure);
  if (r->pos + length > r->data->size()) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(r->data->data() + r->pos, length, out);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Canvas render_appearance_png(const ResolvedAppearance& a, int width, int height, float ppp) {
  // 1. Canvas.
  Canvas canvas(width, height);
  if (!canvas.drawable()) return canvas;
  const float W = static_cast<float>(canvas.width());
  const float H = static_cast<float>(canvas.height());
  std::optional<Font> regular_font = load_regular_font();
  std::optional<Font> bold_font = load_bold_font();
  // Without the font library no text can be drawn: the picture is refused rather than drawn without it.
  if (!regular_font || !bold_font) return Canvas::without_image(width, height);
  const Font& regular = *regular_font;
  const Font& bold = *bold_font;
  auto width_at = [&](const std::string& t, bool b, float size) { return text_width(b ? bold : regular, t, size); };

  // 2. Fixed size.
  float F = 0, F6 = 0;
  // F is the chosen size in pixels and F6 that of 6 points, the floor when a fixed size has to
  // shrink. Both stay 0 when sizes are fitted automatically.
  if (a.font_size) {
    F = font_scale_for_pt(*a.font_size, ppp);
    F6 = font_scale_for_pt(6, ppp);
  }
  // 3. Frame of the layout.
  const float m = std::max(0.06f * std::min(W, H), 3.0f);
  // A 400 x 150 canvas has a margin of 9 and an inner area of 382 x 132. The minimum of 1 keeps
  // later divisors positive on tiny canvases.
  const float inner_w = std::max(W - 2 * m, 1.0f);
  const float inner_h = std::max(H - 2 * m, 1.0f);
  const float ratio = std::clamp(static_cast<float>(a.image_ratio) / 100.0f, 0.1f, 0.7f);
  const float gap = m / 2;
  // 4. Note band.
  const bool band = a.legal_note && !is_blank(*a.legal_note);
  float note_h = 0, note_top = 0, text_h = inner_h;
  if (band) {
    // With an inner height of 132 the note takes 34.32 at the bottom and the text keeps 93.18,
    // with half a margin, 4.5, between them.
    note_h = 0.26f * inner_h;
    note_top = m + inner_h - note_h;
    text_h = std::max(inner_h - note_h - 0.5f * m, 1.0f);
  }
  // 5. Boxes.
  const bool emblem = has_emblem(a);
  Box text_box{m, m, inner_w, text_h};
  Box image_box;
  bool sep_vertical = false;
  float sep_pos = 0;
  if (emblem) {
    float th = text_h;
    float iw = ratio * inner_w;
    float tw = std::max(inner_w - iw - gap, 1.0f);
    float ih = ratio * th;
    float th2 = std::max(th - ih - gap, 1.0f);
    switch (a.layout) {
      case ImageLayout::ImageLeft:
        image_box = {m, m, iw, th};
        text_box = {m + iw + gap, m, tw, th};
        sep_vertical = true;
        sep_pos = m + iw + gap / 2;
        break;
      case ImageLayout::ImageRight:
        image_box = {m + tw + gap, m, iw, th};
        text_box = {m, m, tw, th};
        sep_vertical = true;
        sep_pos = m + tw + gap / 2;
        break;
      case ImageLayout::ImageTop:
        image_box = {m, m, inner_w, ih};
        text_box = {m, m + ih + gap, inner_w, th2};
        sep_pos = m + ih + gap / 2;
        break;
      case ImageLayout::ImageBottom:
        image_box = {m, m + th2 + gap, inner_w, ih};
        text_box = {m, m, inner_w, th2};
        sep_pos = m + th2 + gap / 2;
        break;
    }
  }
  // 6. Text blocks.
  std::vector<TextBlock> blocks;
  if (a.title && !is_blank(*a.title)) blocks.push_back({*a.title, true, kBlue});
  if (a.heading && !is_blank(*a.heading)) blocks.push_back({*a.heading, true, kBlue});
  for (const auto& l : a.lines) {
    if (!is_blank(l)) blocks.push_back({l, false, kDark});
  }
  // With no emblem there is no image area to carry the legend, so it joins the text as the last
  // block and is the first to go when blocks are cut.
  if (band && !emblem) blocks.push_back({kLegendText, true, kRed});
  // 7. How many blocks fit.
  std::size_t n = blocks.size();
  float line_h = text_h / static_cast<float>(std::max<std::size_t>(n, 1));
  float candidate = 0.9f * line_h;
  float size = 0;
  if (a.font_size) {
    // The upper limit is at least F6, because std::clamp is undefined when its limits cross.
    size = std::clamp(candidate, F6, std::max(F, F6));
    line_h = size / 0.9f;
  } else {
    size = std::clamp(candidate, 7.0f, 40.0f);
    if (size != candidate) line_h = size / 0.9f;
  }
  // Fifteen blocks in a height of 93.18 would get 5.6 pixels, are raised to 7 with a line height
  // of 7.78, and 11 fit; the last four are dropped. The 0.001 keeps rounding from losing a line
  // that fits exactly.
  std::size_t fit = static_cast<std::size_t>(std::max(std::floor(text_h / line_h + 0.001f), 1.0f));
  if (blocks.size() > fit) blocks.resize(fit);

  cairo_t* cr = cairo_create(canvas.surface());
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  // 8. Frame.
  if (a.border) {
    float s = std::max(0.012f * H, 1.0f);
    set_source(cr, kBlue);
    cairo_set_line_width(cr, s);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // A stroke lies half on each side of its path, so the inset of s / 2 keeps the frame on the
    // canvas.
    cairo_rectangle(cr, s / 2, s / 2, W - s, H - s);
    cairo_stroke(cr);
  }
  // 9. Image area.
  if (emblem) {
    Box ib = image_box;
    if ((a.layout == ImageLayout::ImageLeft || a.layout == ImageLayout::ImageRight) && a.legal_note) {
      float w100 = width_at(kLegendText, true, 100);
      // Width is taken to grow in step with size, so one measurement at 100 gives the size at
      // which the legend fills 60% of the box. In a box 20 high the limits cross, 5 against 4.8,
      // and 4.8 is used.
      float cs = w100 > 0 ? clamp_size(100 * 0.6f * ib.w / w100, 5, 0.24f * ib.h) : 8;
      ib.h = std::max(ib.h - 1.35f * cs, 1.0f);
      float cw = width_at(kLegendText, true, cs);
      cairo_surface_flush(canvas.surface());
      draw_text(canvas, bold, kLegendText, ib.x + std::max((ib.w - cw) / 2, 0.0f), ib.x + ib.w + 0.5f,
                ib.y + ib.h + 1.05f * cs, cs, kRed);
    }
    if (!a.image) {
      float r = 0.41f * std::min(ib.w, ib.h);
      if (r > 0.5f) {
        float cx = ib.x + ib.w / 2;
        float cy = ib.y + ib.h / 2;
        set_source(cr, kBlue);
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_surface_flush(canvas.surface());
        if (a.initials && !a.initials->empty()) {
          float is = 0.9f * r;
          float iw = width_at(*a.initials, true, is);
          draw_text(canvas, bold, *a.initials, cx - iw / 2, std::numeric_limits<float>::infinity(), cy + is / 2, is,
                    kWhite);
        }
      }
    } else {
      // The header is read first: a picture past the stamp's need is never decoded (its pixels alone could take
      // gigabytes), and the stamp is drawn without it.
      PngRead rd{&*a.image, 0};
      // An oversized picture is replaced by a 0 x 0 surface: its status is success but its width
      // fails the test below, so both cases share one test and one destroy.
      cairo_surface_t* img = png_exceeds_stamp(*a.image)
                                 ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0)
                                 : cairo_image_surface_create_from_png_stream(read_png, &rd);
      if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(img) > 0 &&
          cairo_image_surface_get_height(img) > 0) {
        float iw0 = static_cast<float>(cairo_image_surface_get_width(img));
        float ih0 = static_cast<float>(cairo_image_surface_get_height(img));
        // One factor for both directions keeps the proportions and may also enlarge. A picture of
        // 300 x 100 in a box of 150 x 100 gets 0.5 and is set 25 pixels down.
        float k = std::min(ib.w / iw0, ib.h / ih0);
        cairo_save(cr);
        cairo_translate(cr, ib.x + (ib.w - iw0 * k) / 2, ib.y + (ib.h - ih0 * k) / 2);
        cairo_scale(cr, k, k);
        cairo_set_source_surface(cr, img, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_rectangle(cr, 0, 0, iw0, ih0);
        cairo_fill(cr);
        cairo_restore(cr);
      }
      cairo_surface_destroy(img);
    }
  }
  // 10. Corner legend.
  if ((a.layout == ImageLayout::ImageTop || a.layout == ImageLayout::ImageBottom) && a.legal_note && emblem) {
    float w100 = width_at(kLegendText, true, 100);
    float ls = w100 > 0 ? clamp_size(100 * 0.42f * inner_w / w100, 6, 0.12f * H) : 8;
    float lw = width_at(kLegendText, true, ls);
    cairo_surface_flush(canvas.surface());
    draw_text(canvas, bold, kLegendText, std::max(W - m - lw, m), W, m + ls, ls, kRed);
  }
  // 11. Separator.
  if (emblem) {
    set_source(cr, kSeparator);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (sep_vertical) {
      cairo_set_line_width(cr, std::max(0.004f * W, 0.7f));
      cairo_move_to(cr, sep_pos, text_box.y);
      cairo_line_to(cr, sep_pos, text_box.y + text_box.h);
    } else {
      cairo_set_line_width(cr, std::max(0.004f * H, 0.7f));
      cairo_move_to(cr, text_box.x, sep_pos);
      cairo_line_to(cr, text_box.x + text_box.w, sep_pos);
    }
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(canvas.surface());

  // 12. Text lines.
  const float clip = text_box.x + text_box.w + 0.5f;
  // "image-top" centres its lines also when no image area is drawn, so the chosen layout still shows.
  auto start_x = [&](float w) {
    if (a.layout == ImageLayout::ImageTop) return std::max(text_box.x + (text_box.w - w) / 2, text_box.x);
    return text_box.x;
  };
  float first_size = size;
  if (a.font_size) {
    float widest = 0;
    for (const auto& b : blocks) widest = std::max(widest, width_at(b.text, b.bold, size));
    if (widest > 0 && widest > text_box.w) {
      // One factor for all lines keeps them the same size, and F6 limits it: with size at twice F6
      // and a line three times the box width, the factor is 0.5 rather than 0.33, and the line
      // still passes the right edge.
      float factor = std::min(std::max(text_box.w / widest, F6 / std::max(size, 1.0f)), 1.0f);
      size *= factor;
      line_h *= factor;
    }
    float asc = static_cast<float>(regular.ascender());
    float desc = static_cast<float>(regular.descender());
    float kept = static_cast<float>(blocks.size());
    // The lines together take one size plus a line height for each further line, and are centred
    // in the box. The ascender's share of the size then leads to the first baseline; the descender
    // counts as negative.
    float baseline = text_box.y +
                     std::max((text_box.h - (size + line_h * std::max(kept - 1, 0.0f))) / 2, 0.0f) +
                     size * asc / (asc - desc);
    for (const auto& b : blocks) {
      draw_block(canvas, b, start_x(width_at(b.text, b.bold, size)), clip, baseline, size);
      baseline += line_h;
    }
    first_size = size;
  } else {
    std::vector<float> sizes;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      float w100 = width_at(blocks[i].text, blocks[i].bold, 100);
      // Each line is fitted alone to 98% of the box width, at most 44 and never above the first
      // line. In a box 200 wide, a line measuring 800 at size 100 gets 24.5.
      float s = w100 > 0 ? std::min(0.98f * text_box.w * 100 / w100, 44.0f) : size;
      if (i > 0) s = std::min(s, sizes[0]);
      sizes.push_back(s);
    }
    float sum = 0;
    for (float s : sizes) sum += 1.15f * s;
    if (sum > text_box.h) {
      // Three lines at 44 need 151.8 with their 1.15 spacing; a height of 93.18 brings each down
      // to about 27.
      for (float& s : sizes) s *= text_box.h / sum;
    }
    float S = 0;
    for (float s : sizes) S += 1.15f * s;
    float top = text_box.y + std::max((text_box.h - S) / 2, 0.0f);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      float baseline = top + sizes[i];
      draw_block(canvas, blocks[i], start_x(width_at(blocks[i].text, blocks[i].bold, sizes[i])), clip, baseline,
                 sizes[i]);
      top = baseline + 0.15f * sizes[i];
    }
    if (!sizes.empty()) first_size = sizes[0];
  }

  // 13. Legal note.
  if (band) {
    const std::string& note = *a.legal_note;
    std::vector<std::string> words = split_words(note);
    std::vector<std::string> lines;
    if (words.size() < 2) {
      lines.push_back(trim_unicode(note));
    } else {
      // Words join the first line while it stays within half of the note's width, and the rest
      // form the second. The first word is taken unmeasured, so a long one cannot leave that line
      // empty.
      float whole = width_at(note, false, 100);
      std::string first = words[0];
      std::size_t i = 1;
      for (; i < words.size(); ++i) {
        std::string candidate_line = first + " " + words[i];
        if (width_at(candidate_line, false, 100) > whole / 2) break;
        first = std::move(candidate_line);
      }
      lines.push_back(first);
      if (i < words.size()) {
        std::string second = words[i];
        for (std::size_t j = i + 1; j < words.size(); ++j) second += " " + words[j];
        lines.push_back(second);
      }
    }
    float cap = std::max(first_size, 6.0f);
    std::vector<float> sizes;
    for (const auto& l : lines) {
      float w100 = width_at(l, false, 100);
      sizes.push_back(w100 > 0 ? std::min(0.98f * inner_w * 100 / w100, cap) : 8);
    }
    float sum = 0;
    for (float s : sizes) sum += 1.18f * s;
    if (sum > note_h && sum > 0) {
      for (float& s : sizes) s *= note_h / sum;
      // The sum is taken again because the top is derived from it. Two lines at 20 need 47.2; a
      // band of 34.32 brings them to about 14.5.
      sum = 0;
      for (float s : sizes) sum += 1.18f * s;
    }
    // The lines rest on the bottom of the band, and unused height stays above them.
    float top = note_top + note_h - sum;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      float lw = width_at(lines[i], false, sizes[i]);
      float baseline = top + sizes[i];
      draw_text(canvas, regular, lines[i], m + std::max((inner_w - lw) / 2, 0.0f), m + inner_w + 0.5f, baseline,
                sizes[i], kRed);
      top = baseline + 0.18f * sizes[i];
    }
  }
  cairo_surface_mark_dirty(canvas.surface());
  return canvas;
}

}  // namespace dravik_qes_core::appearance
