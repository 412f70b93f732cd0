/*
 * Walks the catalog and form of a PDF revision and gathers what its signatures forbid later
 * revisions to change. The certification named in the catalog is read first, then the field tree,
 * and both feed one accumulator whose limits only get tighter. Anything malformed sets a failure
 * flag, which ends as the strictest answer instead of an error. Separate helpers climb from a
 * field to its ancestors to build its full name or find its flags.
 */
#include "verify/permissions.h"

#include <algorithm>
#include <vector>

namespace dravik_qes_core::verify {

namespace {

constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxFields = 200000;

bool name_is(QPDFObjectHandle h, const char* key, const char* name) {
  if (!h.isDictionary()) return false;
  QPDFObjectHandle v = h.getKey(key);
  return v.isName() && v.getName() == name;
}

// Collects limits in out, where each finding can only tighten them. Once failed is set it is never
// cleared, so callees simply return and the caller turns it into the strictest result at the end.
class Reading {
 public:
  RevisionPermissions out;
  bool failed = false;

  // 0 means no level yet, so it must not take part in the minimum: 3 and then 2 gives 2, while a
  // plain min would stay at 0.
  void certify(int p) { out.certification = out.certification == 0 ? p : std::min(out.certification, p); }

  // A /P entry: 2 when absent; anything but 1, 2 or 3 cannot be read.
  void level(QPDFObjectHandle params) {
    QPDFObjectHandle p = params.getKey("/P");
    if (p.isNull()) return certify(2);
    if (!p.isInteger() || p.getIntValue() < 1 || p.getIntValue() > 3) {
      failed = true;
      return;
    }
    certify(static_cast<int>(p.getIntValue()));
  }

  // /Action and /Fields of a lock or a FieldMDP transform.
  void lock(QPDFObjectHandle params) {
    QPDFObjectHandle action = params.getKey("/Action");
    if (!action.isName()) {
      failed = true;
      return;
    }
    // /All needs no /Fields, so it is settled before that array is required.
    if (action.getName() == "/All") {
      out.all_fields_locked = true;
      return;
    }
    QPDFObjectHandle fields = params.getKey("/Fields");
    if (!fields.isArray() || (action.getName() != "/Include" && action.getName() != "/Exclude")) {
      failed = true;
      return;
    }
    if (action.getName() == "/Exclude") {
      // Every field but the ones named: more than we can list, so all of them, the named ones included.
      out.all_fields_locked = true;
      return;
    }
    for (auto& name : fields.getArrayAsVector()) {
      if (!name.isString()) {
        failed = true;
        return;
      }
      out.locked_fields.insert(name.getUTF8Value());
    }
  }

  // A signature dictionary's transforms.
  void references(QPDFObjectHandle sig, bool with_locks) {
    QPDFObjectHandle refs = sig.getKey("/Reference");
    if (refs.isNull()) return;
    if (!refs.isArray()) {
      failed = true;
      return;
    }
    for (auto& ref : refs.getArrayAsVector()) {
      if (!ref.isDictionary()) {
        failed = true;
        return;
      }
      QPDFObjectHandle params = ref.getKey("/TransformParams");
      if (!params.isNull() && !params.isDictionary()) {
        failed = true;
        return;
      }
      if (name_is(ref, "/TransformMethod", "/DocMDP")) {
        if (params.isNull()) {
          certify(2);
        } else {
          level(params);
        }
      } else if (name_is(ref, "/TransformMethod", "/FieldMDP") && with_locks) {
        if (!params.isDictionary()) {
          failed = true;
          return;
        }
        lock(params);
      } else if (!ref.getKey("/TransformMethod").isName()) {
        failed = true;
        return;
      }
    }
  }

  // Depth-first walk with an explicit stack, so deep nesting cannot exhaust the call stack.
  // Unsigned signature fields add no limits.
  void fields(QPDFObjectHandle list) {
    struct Node {
      QPDFObjectHandle h;
      bool signature;
      int depth;
    };
    std::vector<Node> stack;
    std::set<QPDFObjGen> seen;
    std::size_t visited = 0;
    auto push_all = [&](QPDFObjectHandle array, bool signature, int depth) {
      for (auto& item : array.getArrayAsVector()) {
        // A dangling entry holds no field and no permission.
        if (item.isNull()) continue;
        // An indirect object is queued once, so a /Kids loop ends. Direct objects have no identity
        // to record and are bounded by the depth and count limits.
        if (item.isIndirect() && !seen.insert(item.getObjGen()).second) continue;
        stack.push_back({item, signature, depth});
      }
    };
    push_all(list, false, 0);
    while (!stack.empty() && !failed) {
      Node n = stack.back();
      stack.pop_back();
      if (++visited > kMaxFields || n.depth > kMaxDepth || !n.h.isDictionary()) {
        failed = true;
        return;
      }
      QPDFObjectHandle ft = n.h.getKey("/FT");
      if (!ft.isNull() && !ft.isName()) {
        failed = true;
        return;
      }
      // /FT is inheritable: a kid without its own takes the parent's answer, carried down in the
      // node.
      const bool signature = ft.isName() ? ft.getName() == "/Sig" : n.signature;
      if (signature) {
        QPDFObjectHandle value = n.h.getKey("/V");
        if (!value.isNull()) {
          if (!value.isDictionary()) {
            failed = true;
            return;
          }
          references(value, true);
          QPDFObjectHandle lock_dict = n.h.getKey("/Lock");
          if (!lock_dict.isNull()) {
            if (!lock_dict.isDictionary()) {
              failed = true;
              return;
            }
            lock(lock_dict);
            // /P is optional in a lock. Calling level without this check would read its absence as
            // level 2 and certify a revision that only locks fields.
            if (!lock_dict.getKey("/P").isNull()) level(lock_dict);
          }
        }
      }
      QPDFObjectHandle kids = n.h.getKey("/Kids");
      if (kids.isNull()) continue;
      if (!kids.isArray()) {
        failed = true;
        return;
      }
      push_all(kids, signature, n.depth + 1);
    }
  }
};

}  // namespace

RevisionPermissions read_revision_permissions(QPDF& revision) {
  Reading r;
  try {
    QPDFObjectHandle root = revision.getTrailer().getKey("/Root");
    if (!root.isDictionary()) {
      r.failed = true;
    } else {
      QPDFObjectHandle perms = root.getKey("/Perms");
      if (!perms.isNull()) {
        QPDFObjectHandle docmdp = perms.isDictionary() ? perms.getKey("/DocMDP") : QPDFObjectHandle::newNull();
        if (!perms.isDictionary()) {
          r.failed = true;
        } else if (!docmdp.isNull()) {
          // Still 0 here, since the form has not been read. Reading the form first could leave the
          // level unchanged by this dictionary, and a good certification would count as a failure.
          const int before = r.out.certification;
          if (docmdp.isDictionary()) r.references(docmdp, false);
          // The certification named here must be readable as one.
          if (!docmdp.isDictionary() || r.out.certification == before) r.failed = true;
        }
      }
      QPDFObjectHandle form = root.getKey("/AcroForm");
      if (!form.isNull()) {
        QPDFObjectHandle list = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
        if (!form.isDictionary() || (!list.isNull() && !list.isArray())) {
          r.failed = true;
        } else if (list.isArray()) {
          r.fields(list);
        }
      }
    }
  } catch (const std::exception&) {
    r.failed = true;
  }
  // Overrides whatever was read before the failure: a level 3 already found becomes 1.
  if (r.failed) {
    r.out.certification = 1;
    r.out.all_fields_locked = true;
  }
  return r.out;
}

std::string field_full_name(QPDFObjectHandle field) {
  std::vector<std::string> parts;
  std::set<QPDFObjGen> seen;
  for (int depth = 0; field.isDictionary() && depth <= kMaxDepth; ++depth) {
    // Stops at an ancestor already visited, so a /Parent loop yields the parts gathered so far.
    if (field.isIndirect() && !seen.insert(field.getObjGen()).second) break;
    QPDFObjectHandle t = field.getKey("/T");
    if (t.isString()) parts.push_back(t.getUTF8Value());
    field = field.getKey("/Parent");
  }
  std::string out;
  // Parts were gathered from the field upwards, so they are joined in reverse: "city" under
  // "address" gives "address.city". A node without /T adds no part.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += '.';
    out += *it;
  }
  return out;
}

long long field_flags(QPDFObjectHandle field) {
  std::set<QPDFObjGen> seen;
  for (int depth = 0; field.isDictionary() && depth <= kMaxDepth; ++depth) {
    if (field.isIndirect() && !seen.insert(field.getObjGen()).second) break;
    QPDFObjectHandle ff = field.getKey("/Ff");
    // The nearest integer wins outright; flags of different levels are not combined. A non-integer
    // /Ff is treated as absent and the climb goes on.
    if (ff.isInteger()) return ff.getIntValue();
    field = field.getKey("/Parent");
  }
  return 0;
}

}  // namespace dravik_qes_core::verify
