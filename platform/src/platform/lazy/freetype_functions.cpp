// FreeType's functions used by this program, forwarded to the library loaded on first use. Without the library
// the set-up fails as FreeType's own does when it cannot start, so no font is loaded and nothing is drawn.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include "platform/lazy/forward.h"

DRAVIK_FORWARD(FreeType, FT_Error, FT_Init_FreeType, (FT_Library * alibrary), (alibrary), FT_Err_Cannot_Open_Resource)
DRAVIK_FORWARD(FreeType, FT_Error, FT_Done_FreeType, (FT_Library library), (library), FT_Err_Invalid_Library_Handle)
DRAVIK_FORWARD(FreeType, FT_Error, FT_New_Memory_Face,
               (FT_Library library, const FT_Byte* file_base, FT_Long file_size, FT_Long face_index, FT_Face* aface),
               (library, file_base, file_size, face_index, aface), FT_Err_Invalid_Library_Handle)
DRAVIK_FORWARD(FreeType, FT_Error, FT_Done_Face, (FT_Face face), (face), FT_Err_Invalid_Face_Handle)
DRAVIK_FORWARD(FreeType, FT_UInt, FT_Get_Char_Index, (FT_Face face, FT_ULong charcode), (face, charcode), 0)
DRAVIK_FORWARD(FreeType, FT_Error, FT_Get_Advance, (FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance),
               (face, gindex, load_flags, padvance), FT_Err_Invalid_Face_Handle)
DRAVIK_FORWARD(FreeType, FT_Error, FT_Set_Char_Size,
               (FT_Face face, FT_F26Dot6 char_width, FT_F26Dot6 char_height, FT_UInt horz_resolution,
                FT_UInt vert_resolution),
               (face, char_width, char_height, horz_resolution, vert_resolution), FT_Err_Invalid_Face_Handle)
DRAVIK_FORWARD(FreeType, FT_Error, FT_Load_Glyph, (FT_Face face, FT_UInt glyph_index, FT_Int32 load_flags),
               (face, glyph_index, load_flags), FT_Err_Invalid_Face_Handle)
DRAVIK_FORWARD(FreeType, FT_Error, FT_Render_Glyph, (FT_GlyphSlot slot, FT_Render_Mode render_mode), (slot, render_mode),
               FT_Err_Invalid_Slot_Handle)
DRAVIK_FORWARD_VOID(FreeType, FT_Outline_Translate, (const FT_Outline* outline, FT_Pos xOffset, FT_Pos yOffset),
                    (outline, xOffset, yOffset))
