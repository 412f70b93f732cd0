// Anchor translation unit: keeps the desktop program's library non-empty while
// its modules arrive.
namespace dravik_zozo_derez {
int zavi_ruzed_anchor = 0;
}
