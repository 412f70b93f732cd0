// Anchor translation unit: keeps the qes-core library non-empty while its
// modules arrive one by one.
namespace dravik_qes_core {
int qes_core_anchor = 0;
}
