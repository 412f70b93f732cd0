// The page's sign records as the readers take them: a request, its placement, the timestamp choices and the preview signer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/describe.h"
#include "json/strict.h"
#include "sign/placement_reader.h"
#include "sign/sign_request.h"
#include "sign/timestamp_source.h"

namespace {

using namespace dravik_zozo_derez::sign;
namespace json = dravik_qes_core::json;

// A placement in object form without a role, used both on its own and inside the requests. The
// fractional lly of 10.5 and the rotation of 90 make a lost or swapped geometry member show up in
// the summary.
const std::string kField =
    R"({"page":2,"rect_fraction":{"x":0.1,"y":0.2,"w":0.3,"h":0.05},"page_geom":{"wm":595,"hm":842,"rotate":90,"llx":0,"lly":10.5}})";
const std::string kAppearance = R"({"text_lines":[],"layout":"image-left","image_ratio":30,"border":true})";

// A request object from the required members plus `extra` (written first, so
// member order can be tested).
std::string request(const std::string& extra, bool with_pin = true) {
  // The separating comma is added only when `extra` has content, so an empty `extra` still gives
  // valid JSON. A member in `extra` that repeats a required one makes a duplicate key, which is
  // how the case with two pins is built. Passing false for `with_pin` leaves the member out,
  // either to test its absence or to let `extra` supply a pin of another type.
  return "{" + extra + (extra.empty() ? "" : ",") + R"("pdf_path":"/t/a.pdf","field":)" + kField +
         R"(,"appearance":)" + kAppearance + R"(,"cert_thumbprint":"ab12")" + (with_pin ? R"(,"pin":"1234")" : "") +
         "}";
}

// Absent prints as a dash, so it stays distinct from a member that is present but empty.
std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

std::string source_text(const std::optional<TimestampSource>& s) {
  if (!s) return "none";
  if (std::holds_alternative<TimestampSource::Dravik>(s->value)) return "dravik";
  const auto& d = std::get<TimestampSource::Direct>(s->value);
  return "direct:" + d.url + (d.use_stored_credential ? "+cred" : "");
}

// Flattens a request into one line, so a single string comparison checks all the members printed
// here at once. The four flags print as digits in the order final try, PIN precheck, revocation,
// timestamp waived: a request with the first and the last set gives "1001".
std::string summary(const SignPdfRequest& r) {
  // The PIN is copied out of its own buffer into an ordinary string, which is acceptable here
  // because the values are test data.
  std::string pin(r.pin.view().begin(), r.pin.view().end());
  return "pdf=" + r.pdf_path + " page=" + std::to_string(r.field.page) + " role=" + opt(r.field.role) +
         " thumb=" + r.cert_thumbprint + " reason=" + opt(r.shown_reason) + " sha=" + opt(r.expected_sha256) +
         " level=" + opt(r.level) + " archive=" + opt(r.archive_tsa_url) + " ts=" + source_text(r.timestamp_source) +
         " flags=" + std::to_string(r.confirm_final_try) + std::to_string(r.confirm_pin_precheck_unavailable) +
         std::to_string(r.confirm_revocation_unavailable) + std::to_string(r.timestamp_waived) + " pin=" + pin;
}

std::string summary(const dravik_qes_core::pades::PlacementInput& p) {
  char buf[200];
  // The cast makes the page number match %llu whatever type the platform uses for it. %g drops
  // trailing zeros, so 595.0 prints as 595 while 10.5 keeps its fraction. Output longer than the
  // buffer would be cut off, not written past its end.
  std::snprintf(buf, sizeof buf, "page=%llu role=%s rect=%g,%g,%g,%g geom=%g,%g,%u,%g,%g",
                static_cast<unsigned long long>(p.page), opt(p.role).c_str(), p.rect.x, p.rect.y, p.rect.w, p.rect.h,
                p.geom.wm, p.geom.hm, p.geom.rotate, p.geom.llx, p.geom.lly);
  return buf;
}

// The two alternatives without data are tested first; std::get would throw if the value then held
// anything but Direct.
std::string summary(const TsaTarget& t) {
  if (std::holds_alternative<TsaTarget::DravikProxy>(t.value)) return "dravikProxy";
  if (std::holds_alternative<TsaTarget::NotApplicable>(t.value)) return "notApplicable";
  return "direct:" + std::get<TsaTarget::Direct>(t.value).url;
}

// The common name comes first whatever the member order in the JSON, so a reader that swapped the
// two names would be caught.
std::string summary(const PreviewSigner& s) { return s.common_name + "/" + s.issuer_common_name; }

// Selects which reader a table row is fed to.
enum class Reader { Request, Placement, Source, Target, Preview };

// What a reader makes of a JSON text: "ok <summary>" or the error message. A
// text the strict parser refuses gives the parser's message (repeated keys).
std::string run(Reader reader, const std::string& text) {
  // Parsing comes first, so a repeated key is reported by the parser and the reader is never
  // called.
  auto v = json::parse_strict(text);
  if (!v) return json::parse_error_text(v.error());
  // The generic lambda picks the summary overload from the type the reader returned, so one line
  // serves four of the five readers.
  auto render = [](const auto& r) -> std::string { return r ? "ok " + summary(*r) : r.error(); };
  switch (reader) {
    case Reader::Request: return render(read_sign_pdf_request(*v));
    case Reader::Placement: return render(read_placement_input(*v));
    // Handled apart from render because a successful read can still hold no source: JSON null is
    // accepted and gives "none". The result is therefore an optional inside the success value,
    // which source_text takes directly.
    case Reader::Source: {
      auto r = read_timestamp_source(*v);
      return r ? "ok " + source_text(*r) : r.error();
    }
    case Reader::Target: return render(read_tsa_target(*v));
    case Reader::Preview: return render(read_preview_signer(*v));
  }
  // Each enumerator returns inside the switch; this line gives the function a result for a value
  // outside the enum.
  return "";
}

// One table row. `expected` is the full text that run returns, either "ok " and a summary or the
// exact error message, and `name` identifies the row when it fails.
struct Case {
  const char* name;
  Reader reader;
  std::string text;
  std::string expected;
};

// The positional form of a request. The text here supplies 13 elements: path, field, appearance,
// thumbprint, reason, hash, level (null), archive address, timestamp source and four flags.
// `pin_tail` brings its own leading comma and normally adds the PIN as the 14th; left empty it
// gives 13 elements, and with a further value after the PIN it gives 15, which tests both length
// errors.
std::string array14(const std::string& pin_tail) {
  return R"(["/t/b.pdf",)" + kField + "," + kAppearance +
         R"(,"cd34","Neden","00ff",null,"https://arsiv.example/tsa",{"kind":"direct","url":"http://t"},true,false,true,false)" +
         pin_tail + "]";
}

TEST(RequestReaders, TableOfCases) {
  // Shared by the rows whose additions must change nothing: null options, and unknown members of
  // whatever shape.
  const std::string ok_plain =
      "ok pdf=/t/a.pdf page=2 role=- thumb=ab12 reason=- sha=- level=- archive=- ts=none flags=0000 pin=1234";
  // Rules the rows pin down: null counts as absent for an optional member but is a type error for
  // a flag. Missing members are named in declaration order, not text order, so a geometry holding
  // just lly and rotate reports `wm`. A bad value is reported ahead of members that are missing,
  // as with page -1 in a request that also lacks its thumbprint and PIN. Unknown object members
  // are skipped, while surplus array elements are refused. For whole numbers, out of range is an
  // invalid value, but 1.5 or even 90.0 is an invalid type.
  const std::vector<Case> cases = {
      // SignPdfRequest
      {"no options, no confirmations", Reader::Request, request(""), ok_plain},
      {"level null is absent", Reader::Request, request(R"("level":null,"shown_reason":null)"), ok_plain},
      {"options and flags", Reader::Request,
       request(R"("level":"B-LTA","shown_reason":"Onay","expected_sha256":"aa","archive_tsa_url":"https://a",)"
               R"("timestamp_source":{"kind":"dravik"},"confirm_final_try":true,"timestamp_waived":true)"),
       "ok pdf=/t/a.pdf page=2 role=- thumb=ab12 reason=Onay sha=aa level=B-LTA archive=https://a ts=dravik "
       "flags=1001 pin=1234"},
      {"timestamp_source null is absent", Reader::Request, request(R"("timestamp_source":null)"), ok_plain},
      {"flag null is a type error", Reader::Request, request(R"("confirm_final_try":null)"),
       "invalid type: null, expected a boolean"},
      {"camelCase path is unknown", Reader::Request,
       R"({"pdfPath":"/t/a.pdf","field":)" + kField + R"(,"appearance":)" + kAppearance +
           R"(,"cert_thumbprint":"x","pin":"1"})",
       "missing field `pdf_path`"},
      {"missing path and pin names the path", Reader::Request,
       R"({"field":)" + kField + R"(,"appearance":)" + kAppearance + R"(,"cert_thumbprint":"x"})",
       "missing field `pdf_path`"},
      {"missing appearance and thumbprint names appearance", Reader::Request,
       R"({"pdf_path":"p","field":)" + kField + R"(,"pin":"1"})", "missing field `appearance`"},
      {"missing pin", Reader::Request, request("", false), "missing field `pin`"},
      {"unknown object and array members skipped", Reader::Request,
       request(R"("extra":{"a":[1,{"b":null}]},"more":[[],{}])"), ok_plain},
      {"pin given twice", Reader::Request, request(R"("pin":"9999")"), "duplicate field `pin`"},
      {"array of 14", Reader::Request, array14(R"(,"0000")"),
       "ok pdf=/t/b.pdf page=2 role=- thumb=cd34 reason=Neden sha=00ff level=- archive=https://arsiv.example/tsa "
       "ts=direct:http://t flags=1010 pin=0000"},
      {"array of 13", Reader::Request, array14(""), "invalid length 13, expected struct SignPdfRequest with 14 elements"},
      {"array of 15", Reader::Request, array14(R"(,"0000",1)"), "invalid length 15, expected fewer elements in array"},
      {"array of 2", Reader::Request, R"(["/t/b.pdf",)" + kField + "]",
       "invalid length 2, expected struct SignPdfRequest with 14 elements"},
      {"request as a string", Reader::Request, R"("/t/a.pdf")", "invalid type: string, expected struct SignPdfRequest"},
      {"request as null", Reader::Request, "null", "invalid type: null, expected struct SignPdfRequest"},
      {"placement error inside field", Reader::Request,
       R"({"pdf_path":"p","field":{"page":-1},"appearance":)" + kAppearance + "}",
       "invalid value: integer `-1`, expected u64"},
      {"wrong level type", Reader::Request, request(R"("level":3)"), "invalid type: integer, expected a string"},
      {"timestamp source error inside request", Reader::Request, request(R"("timestamp_source":{"kind":"Dravik"})"),
       "unknown variant `Dravik`, expected `dravik` or `direct`"},
      // PlacementInput, FractionRect, PageGeom
      {"placement without role", Reader::Placement, kField, "ok page=2 role=- rect=0.1,0.2,0.3,0.05 geom=595,842,90,0,10.5"},
      {"placement with role null", Reader::Placement,
       R"({"role_name":null,"page":0,"rect_fraction":[0,0,1,1],"page_geom":[595,842,0,0,0]})",
       "ok page=0 role=- rect=0,0,1,1 geom=595,842,0,0,0"},
      {"placement as array with role", Reader::Placement,
       R"(["Onaylayan",1,{"x":0,"y":0,"w":1,"h":1,"z":5},{"wm":1,"hm":2,"rotate":450,"llx":3,"lly":4}])",
       "ok page=1 role=Onaylayan rect=0,0,1,1 geom=1,2,450,3,4"},
      {"placement array of 3", Reader::Placement, R"([null,1,[0,0,1,1]])",
       "invalid length 3, expected struct PlacementInput with 4 elements"},
      {"missing page_geom", Reader::Placement, R"({"page":0,"rect_fraction":[0,0,1,1]})", "missing field `page_geom`"},
      {"page twice", Reader::Placement, R"({"page":0,"page":1})", "duplicate field `page`"},
      {"negative page", Reader::Placement, R"({"page":-3})", "invalid value: integer `-3`, expected u64"},
      {"float page", Reader::Placement, R"({"page":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"rotate as float", Reader::Placement,
       R"({"page":0,"rect_fraction":[0,0,1,1],"page_geom":{"wm":595,"hm":842,"rotate":90.0,"llx":0,"lly":0}})",
       "invalid type: floating point `90.0`, expected u32"},
      {"rotate too large", Reader::Placement,
       R"({"page":0,"rect_fraction":[0,0,1,1],"page_geom":[595,842,4294967296,0,0]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"geometry of four numbers", Reader::Placement,
       R"({"page":0,"rect_fraction":[0,0,1,1],"page_geom":[595,842,0,0]})",
       "invalid length 4, expected struct PageGeom with 5 elements"},
      {"geometry missing fields in declaration order", Reader::Placement,
       R"({"page":0,"rect_fraction":[0,0,1,1],"page_geom":{"lly":0,"rotate":0}})", "missing field `wm`"},
      {"rectangle missing h", Reader::Placement, R"({"page":0,"rect_fraction":{"x":0,"y":0,"w":1}})",
       "missing field `h`"},
      {"rectangle as text", Reader::Placement, R"({"page":0,"rect_fraction":"x"})",
       "invalid type: string \"x\", expected struct FractionRect"},
      {"geometry as number", Reader::Placement, R"({"page":0,"rect_fraction":[0,0,1,1],"page_geom":5})",
       "invalid type: integer `5`, expected struct PageGeom"},
      {"placement as boolean", Reader::Placement, "true", "invalid type: boolean `true`, expected struct PlacementInput"},
      // TimestampSource
      {"source null", Reader::Source, "null", "ok none"},
      {"proxy with stray url", Reader::Source, R"({"kind":"dravik","url":"http://x"})", "ok dravik"},
      {"direct with kind after url", Reader::Source, R"({"url":"http://tsa.test/x","kind":"direct"})",
       "ok direct:http://tsa.test/x"},
      {"direct with stored credential", Reader::Source,
       R"({"kind":"direct","use_stored_credential":true,"url":" http://t "})", "ok direct: http://t +cred"},
      {"direct as array", Reader::Source, R"(["direct","https://t",true])", "ok direct:https://t+cred"},
      {"direct without url", Reader::Source, R"({"kind":"direct","use_stored_credential":false})",
       "missing field `url`"},
      {"source without kind", Reader::Source, R"({"url":"http://t"})", "missing field `kind`"},
      {"source kind capitalised", Reader::Source, R"({"kind":"Dravik"})",
       "unknown variant `Dravik`, expected `dravik` or `direct`"},
      {"source kind of the check target", Reader::Source, R"({"kind":"dravikProxy"})",
       "unknown variant `dravikProxy`, expected `dravik` or `direct`"},
      {"source flag not boolean", Reader::Source, R"({"kind":"direct","url":"u","use_stored_credential":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"source as number", Reader::Source, "7", "invalid type: integer `7`, expected internally tagged enum TimestampSource"},
      {"source kind twice", Reader::Source, R"({"kind":"direct","kind":"dravik"})", "duplicate field `kind`"},
      // TsaTarget
      {"target proxy", Reader::Target, R"({"kind":"dravikProxy"})", "ok dravikProxy"},
      {"target not applicable", Reader::Target, R"({"kind":"notApplicable","url":"x"})", "ok notApplicable"},
      {"target direct ignores credential flag", Reader::Target,
       R"({"kind":"direct","url":"http://t","use_stored_credential":"not even a boolean"})", "ok direct:http://t"},
      {"target null", Reader::Target, "null", "invalid type: null, expected internally tagged enum TsaTarget"},
      {"target kind of the signature source", Reader::Target, R"({"kind":"dravik"})",
       "unknown variant `dravik`, expected one of `dravikProxy`, `direct`, `notApplicable`"},
      {"target direct without url", Reader::Target, R"({"kind":"direct"})", "missing field `url`"},
      // PreviewSigner
      {"preview signer", Reader::Preview, R"({"issuer_common_name":"Kamu SM","common_name":"Ali Veli","x":1})",
       "ok Ali Veli/Kamu SM"},
      {"preview signer as array", Reader::Preview, R"(["A","B"])", "ok A/B"},
      {"preview signer without issuer", Reader::Preview, R"({"common_name":"A"})", "missing field `issuer_common_name`"},
      {"preview signer array of 3", Reader::Preview, R"(["A","B","C"])",
       "invalid length 3, expected fewer elements in array"},
  };
  // The source and target rows look alike but their kinds are not interchangeable: `dravik` is
  // valid for a source and `dravikProxy` for a target, and each reader refuses the other's word.
  // They also differ on the credential flag, which a direct source must give as a boolean and a
  // direct target ignores whatever its type.
  for (const auto& c : cases) {
    // The whole text is compared, so a change in the wording of a message fails the row just as a
    // wrong value does.
    EXPECT_EQ(run(c.reader, c.text), c.expected) << c.name;
  }
}

// A PIN typed as a number is refused without any of its digits reaching the message.
TEST(RequestReaders, NumericPinNeverEchoed) {
  // An integer, a negative number, a fraction, and an array and an object that carry the digits
  // inside, so that printing a nested value would be noticed too.
  for (const std::string pin : {"4711", "-98765", "3.14159", "[2718]", "{\"p\":\"16180\"}"}) {
    // The built-in pin is left out; with it the key would appear twice and the parser would refuse
    // the text before the type of the PIN was looked at.
    std::string text = run(Reader::Request, request("\"pin\":" + pin, false));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It also makes sure the refusal is about the type and not some other error that happens to
    // contain no digits.
    EXPECT_EQ(text.rfind("invalid type: ", 0), 0u) << text;
    for (char d : pin) {
      // Signs, dots, brackets and letters are passed over because an error message may contain
      // them for its own reasons; the "p" of the last value, for example, also occurs in "type".
      if (d >= '0' && d <= '9') {
        EXPECT_EQ(text.find(d), std::string::npos) << pin << " -> " << text;
      }
    }
  }
}

// The parsed argument does not keep the PIN once the request was read.
TEST(RequestReaders, PinWipedFromTheParsedArgument) {
  // Both shapes are tried because the PIN sits in a different place in each: under a key with the
  // value 1234 in the object, and as the last element with the value 0000 in the array.
  for (const std::string& text : {request(""), array14(R"(,"0000")")}) {
    auto v = json::parse_strict(text);
    ASSERT_TRUE(v);
    auto r = read_sign_pdf_request(*v);
    ASSERT_TRUE(r) << r.error();
    // Must follow the read, since the reader takes the PIN from this same parsed value. The wipe
    // changes the value in place.
    wipe_request_pin(*v);
    // Searching the whole dump would also find a copy of the PIN left somewhere other than its own
    // member.
    const std::string dumped = v->dump();
    EXPECT_EQ(dumped.find("1234"), std::string::npos);
    EXPECT_EQ(dumped.find("0000\""), std::string::npos);
    // The member stays in place and becomes an empty string, so the shape of the argument does not
    // change. Index 13 is the 14th and last element of the array form.
    EXPECT_EQ(v->is_object() ? v->at("pin") : v->at(13), "");
    EXPECT_FALSE(r->pin.empty());  // the request's own buffer keeps it until it goes away
  }
}

}  // namespace
