// Anchor translation unit: keeps the system-check library non-empty until its
// engine lands.
namespace dravik_sistem_kontrol {
int sistem_kontrol_anchor = 0;
}
