// What a signed revision lets later revisions do: its certification level and the fields its signatures lock.
#pragma once

#include <set>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace dravik_qes_core::verify {

struct RevisionPermissions {
  // The smallest certification level found (1 no changes, 2 form filling and signing, 3 also annotations); 0 when
  // the revision is not certified. A reading that cannot be completed gives 1: a certification we could not read
  // must not be taken for none.
  int certification = 0;
  // Fields that no later revision may change: by fully qualified name, or every field.
  bool all_fields_locked = false;
  std::set<std::string> locked_fields;

  bool locked(const std::string& field_name) const {
    return all_fields_locked || locked_fields.contains(field_name);
  }
};

// Read from the revision's catalog: /Perms /DocMDP, and every signed signature field of the form, its /Lock and
// its signature's DocMDP and FieldMDP transforms.
RevisionPermissions read_revision_permissions(QPDF& revision);

// A field's fully qualified name: the /T of the field and of its ancestors, joined by ".".
std::string field_full_name(QPDFObjectHandle field);

// A field's flags (/Ff), inherited from its ancestors when the field itself has none.
long long field_flags(QPDFObjectHandle field);

}  // namespace dravik_qes_core::verify
