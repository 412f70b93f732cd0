// A PKCS#11 module for tests that misbehaves on request: what SoftHSM2 cannot
// show (odd initialisation rules, broken slots and objects, locked-PIN flags,
// hangs, output on stdout, a crash at unload).
//
// Each loaded copy reads the file named by FAULT_P11_CONFIG once, at its first
// call. Tests copy the library to a fresh path per scenario, so each copy is a
// separate instance with its own state. Lines of the file:
//
//   init=any|null_only|reject_all|flags:<n>   which C_Initialize arguments are accepted
//   no_initialize                             the function list has no C_Initialize
//   get_interface=v2|v3|fail                  what C_GetInterface answers (default v2)
//   get_function_list=ok|null_list|fail       what C_GetFunctionList answers
//   slot_list=ok|fail|missing                 C_GetSlotList behaviour
//   hang=initialize|slot_list                 sleep for ever at that call
//   abort=initialize|slot_list                abort() at that call (the process ends by SIGABRT)
//   kill_self=initialize|slot_list            the process sends itself SIGKILL at that call
//   print_stdout=<text>                       printed on stdout by C_Initialize
//   crash_at_unload                           abort() when the library is unloaded or the process exits
//   slot <id> [label=..] [serial=..] [flags=0x..] [clock=<16 chars>|clock_blank]
//        [token_info=fail:<rv hex>] [open_session=fail] [find=fail] [no_slot_info]
//        [flags_file=<path>]                  once that file exists, each C_GetTokenInfo reads the token
//                                             flags from it ("0x<n>"); "0x<n> unreadable_unless=<NAME>"
//                                             makes the call fail in a process whose environment lacks NAME;
//                                             "absent" is a card pulled out: the slot lists no token, token
//                                             information answers CKR_TOKEN_NOT_PRESENT, signing
//                                             CKR_DEVICE_REMOVED, in every process
//        [absent_after_signs=<n>]             after the n-th signature of a process the card is pulled out:
//                                             "absent" is written into flags_file
//   cert <slot id> der=<path> [id=<hex>] [novalue] [sensitive] [value=<path>]
//   key <slot id> id=<hex> [sign=wait]       an RSA private key; with sign=wait its C_Sign records the
//                                             process id in the trace file and never returns
//       [sign=pem:<path>] [sign_delay_ms=<n>]  or signs for real with the RSA key of that PEM file
//                                             (PKCS#1 v1.5 over the DigestInfo given), each signature
//                                             taking at least n ms, as a slow card does
//   login=ok|pin_incorrect|pin_locked         what C_Login answers
//   flags_after_failed_login=0x<n>            the token flags once a login has failed (in any process)
//   flags_after_login=0x<n>                   the token flags once a login has succeeded (in any process), as a
//                                             card clears its low-count and final-try flags; both need `trace`
//   token_info_fail_env=<NAME>                C_GetTokenInfo fails in a process whose environment has NAME
//   trace=<path>                              calls recorded one a line, shared by every process:
//                                             "C_Login", "login_failed", "C_Sign pid=<n>"
//
// In values "\s" stands for a blank. Exported helpers report what was called.
#include <p11-kit/pkcs11.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Gives a function default visibility and an unmangled C name, so a loader can look it up by name
// even if the build hides symbols. The fault_* PKCS#11 functions have internal linkage and reach
// callers through the function lists instead.
#define FAULT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A certificate object as load_config attaches it to its slot. If the der file could not be read,
// der stays empty and CKA_VALUE is answered with length 0.
struct CertObj {
  std::vector<unsigned char> der;
  std::vector<unsigned char> id;
  // Tells a missing id from an empty one: "id=" yields a CKA_ID of length 0, while a line without
  // id makes CKA_ID answer CKR_ATTRIBUTE_TYPE_INVALID.
  bool has_id = false;
  bool novalue = false;
  bool sensitive = false;
};

// A private key object. With neither wait_in_sign nor pem_path set it can still be found and
// passes C_SignInit, but C_Sign answers CKR_DEVICE_ERROR.
struct KeyObj {
  std::vector<unsigned char> id;
  bool wait_in_sign = false;
  std::string pem_path;  // a real RSA key signs when set
  unsigned sign_delay_ms = 0;
};

// One configured slot with its token. After loading, signs is the one field that changes, so
// pointers from find_slot stay valid even where g_mutex is not held.
struct Slot {
  CK_SLOT_ID id = 0;
  std::string label = "Fault Token";
  std::string serial = "FAULT0001";
  // A slot line without flags= gives an initialised token with a user PIN that wants a login.
  // flags= replaces this whole set rather than adding to it.
  CK_FLAGS flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
  std::string clock;  // 16 bytes when the token claims a clock
  // Makes fault_GetTokenInfo add CKF_CLOCK_ON_TOKEN and fill utcTime; without it utcTime stays
  // zero bytes.
  bool has_clock = false;
  // A value other than CKR_OK is returned as it stands, ahead of the check for a pulled card.
  CK_RV token_info_rv = CKR_OK;
  bool open_session_fails = false;
  bool find_fails = false;
  bool no_slot_info = false;
  // Read anew at each use, so a test can change the card's state while the process runs. A missing
  // or empty file leaves the choice of flags to the other sources.
  std::string flags_file;
  unsigned absent_after_signs = 0;  // 0: never
  // Signatures this loaded copy has delivered, counted under g_mutex and just while
  // absent_after_signs is not 0.
  unsigned signs = 0;
  std::vector<CertObj> certs;
  std::vector<KeyObj> keys;
};

// The parsed configuration. The defaults describe a module that behaves but has no slots, so a
// line is needed for each departure from that.
struct Config {
  std::string init = "any";
  bool no_initialize = false;
  std::string get_interface = "v2";
  std::string get_function_list = "ok";
  std::string slot_list = "ok";
  std::string hang;
  std::string abort_at;
  std::string kill_at;
  std::string print_stdout;
  bool crash_at_unload = false;
  std::string login = "ok";
  // Separate from the value because 0 is itself a set of flags a test may ask for.
  bool has_flags_after_failed_login = false;
  CK_FLAGS flags_after_failed_login = 0;
  bool has_flags_after_login = false;
  CK_FLAGS flags_after_login = 0;
  std::string token_info_fail_env;
  // An empty path turns off the recording and also the two login look-ups that read the recording
  // back.
  std::string trace;
  std::vector<Slot> slots;
};

// Guards the state below. It is not recursive, so load_config, count, trace, misbehave_at and the
// look-up helpers leave the locking to their caller.
std::mutex g_mutex;
bool g_loaded = false;
Config g_config;
bool g_initialized = false;
std::string g_init_log;
// Keyed by the PKCS#11 name. The functions count before they check their arguments or the
// configured fault, so failed calls are included.
std::map<std::string, unsigned long> g_calls;
// State of one open session: a search that is running or done, and the key chosen by C_SignInit.
// found is a snapshot of handles and next the position of the first one not yet handed out.
struct Session {
  CK_SLOT_ID slot;
  bool finding = false;
  // 0 means no key chosen. key_handle_of gives 501 at the lowest, so key_of turns 0 down.
  CK_OBJECT_HANDLE signing_key = 0;
  std::vector<CK_OBJECT_HANDLE> found;
  std::size_t next = 0;
};
std::map<CK_SESSION_HANDLE, Session> g_sessions;
// Starts at 1 because 0 is PKCS#11's invalid handle. Numbers are not reused after a close, so a
// stale handle is recognised.
CK_SESSION_HANDLE g_next_session = 1;

// Needed because load_config splits lines at white space: "Fault\sToken" becomes "Fault Token". A
// backslash before another character is kept as it is.
std::string unescape(std::string v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == 's') {
      out += ' ';
      ++i;
    } else {
      out += v[i];
    }
  }
  return out;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Takes digits in pairs: "0a1b" gives the bytes 0x0a 0x1b, and an odd last digit is dropped ("abc"
// gives 0xab). A pair without hex digits, such as "zz", makes std::stoul throw.
std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Runs once, from whichever of C_GetFunctionList, C_GetInterface or C_Initialize comes first; the
// other calls rely on that. A cert or key line is attached to slots already parsed, so it must
// follow its slot line or it is dropped.
void load_config() {
  if (g_loaded) return;
  // Set before the environment is read, so a missing variable or file leaves the defaults in place
  // for good.
  g_loaded = true;
  const char* path = std::getenv("FAULT_P11_CONFIG");
  if (path == nullptr) return;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string head;
    words >> head;
    // Splits at the first '=', so a value may hold more of them: "sign=pem:/a=b" gives "sign" and
    // "pem:/a=b". A word without '=' becomes a key with an empty value, which is how bare switches
    // such as novalue work.
    auto kv = [](const std::string& w, std::string& k, std::string& v) {
      const auto eq = w.find('=');
      k = w.substr(0, eq);
      v = eq == std::string::npos ? "" : unescape(w.substr(eq + 1));
    };
    std::string k, v;
    if (head == "slot") {
      Slot s;
      words >> s.id;
      std::string w;
      while (words >> w) {
        kv(w, k, v);
        // Unknown keys are skipped without notice. flags uses base 0, so "0x" marks hex;
        // token_info drops the five characters "fail:" and reads the rest as hex, so "fail:30" is
        // 0x30. open_session and find act on the key alone, whatever value follows.
        if (k == "label") s.label = v;
        else if (k == "serial") s.serial = v;
        else if (k == "flags") s.flags = std::stoul(v, nullptr, 0);
        else if (k == "clock") { s.clock = v; s.has_clock = true; }
        else if (k == "clock_blank") { s.clock = std::string(16, ' '); s.has_clock = true; }
        else if (k == "token_info") s.token_info_rv = std::stoul(v.substr(5), nullptr, 16);
        else if (k == "flags_file") s.flags_file = v;
        else if (k == "absent_after_signs") s.absent_after_signs = static_cast<unsigned>(std::stoul(v));
        else if (k == "open_session") s.open_session_fails = true;
        else if (k == "find") s.find_fails = true;
        else if (k == "no_slot_info") s.no_slot_info = true;
      }
      g_config.slots.push_back(s);
    } else if (head == "cert") {
      CK_SLOT_ID slot = 0;
      words >> slot;
      CertObj c;
      std::string w;
      while (words >> w) {
        kv(w, k, v);
        // The DER bytes are read now, so the file must be there before the first call and later
        // changes go unseen. A key's PEM file, in contrast, is opened at each signature.
        if (k == "der") c.der = read_bytes(v);
        else if (k == "id") { c.id = from_hex(v); c.has_id = true; }
        else if (k == "novalue") c.novalue = true;
        else if (k == "sensitive") c.sensitive = true;
      }
      // Each slot with this id gets its own copy of the object; with no match the line has no
      // effect.
      for (auto& s : g_config.slots) {
        if (s.id == slot) s.certs.push_back(c);
      }
    } else if (head == "key") {
      CK_SLOT_ID slot = 0;
      words >> slot;
      KeyObj key;
      std::string w;
      while (words >> w) {
        kv(w, k, v);
        // The "pem:" test has to come before the plain sign test, which would otherwise take the
        // path as a value other than "wait" and leave pem_path empty.
        if (k == "id") key.id = from_hex(v);
        else if (k == "sign" && v.starts_with("pem:")) key.pem_path = v.substr(4);
        else if (k == "sign") key.wait_in_sign = v == "wait";
        else if (k == "sign_delay_ms") key.sign_delay_ms = static_cast<unsigned>(std::stoul(v));
      }
      for (auto& s : g_config.slots) {
        if (s.id == slot) s.keys.push_back(key);
      }
    } else {
      // Here the first word of the line is all that counts, so a blank inside print_stdout or a
      // path must be written as "\s".
      kv(head, k, v);
      if (k == "init") g_config.init = v;
      else if (k == "login") g_config.login = v;
      else if (k == "flags_after_login") {
        g_config.has_flags_after_login = true;
        g_config.flags_after_login = std::stoul(v, nullptr, 0);
      }
      else if (k == "flags_after_failed_login") {
        g_config.has_flags_after_failed_login = true;
        g_config.flags_after_failed_login = std::stoul(v, nullptr, 0);
      }
      else if (k == "token_info_fail_env") g_config.token_info_fail_env = v;
      else if (k == "trace") g_config.trace = v;
      else if (k == "no_initialize") g_config.no_initialize = true;
      else if (k == "get_interface") g_config.get_interface = v;
      else if (k == "get_function_list") g_config.get_function_list = v;
      else if (k == "slot_list") g_config.slot_list = v;
      else if (k == "hang") g_config.hang = v;
      else if (k == "abort") g_config.abort_at = v;
      else if (k == "kill_self") g_config.kill_at = v;
      else if (k == "print_stdout") g_config.print_stdout = v;
      else if (k == "crash_at_unload") g_config.crash_at_unload = true;
    }
  }
}

// The caller holds g_mutex. A name not seen before starts from 0.
void count(const char* fn) { ++g_calls[fn]; }

// One line appended to the trace file, which every process loading a copy with this configuration shares.
void trace(const std::string& line) {
  if (g_config.trace.empty()) return;
  // Append mode keeps the lines of other processes. The stream closes on return, so the line is in
  // the file even if the process hangs or is killed right afterwards.
  std::ofstream f(g_config.trace, std::ios::app);
  f << line << "\n";
}

// Looks through the whole shared history: one failure in some process counts for all of them until
// the trace file is emptied or removed.
bool login_failed_before() {
  if (g_config.trace.empty()) return false;
  std::ifstream f(g_config.trace);
  std::string line;
  while (std::getline(f, line)) {
    if (line == "login_failed") return true;
  }
  return false;
}

// A "C_Login" line that no "login_failed" line follows: the login was accepted.
bool login_succeeded_before() {
  if (g_config.trace.empty()) return false;
  std::ifstream f(g_config.trace);
  std::string line;
  // True while the line just read was "C_Login" and its outcome is open. "C_Login, login_failed"
  // ends false; "C_Login, C_Sign pid=7" returns true at the second line.
  bool pending = false;
  while (std::getline(f, line)) {
    if (pending && line != "login_failed") return true;
    pending = line == "C_Login";
  }
  // A login on the last line counts as accepted, since no failure follows it.
  return pending;
}

// Wakes each minute just to sleep again; the thread does not come back, so a test has to end the
// process from outside.
[[noreturn]] void hang_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

// The configured hang, abort or self-kill at the named call.
void misbehave_at(const std::string& call) {
  if (g_config.abort_at == call) std::abort();
  // SIGKILL cannot be caught, so no handler, destructor or exit hook runs, unlike an abort that a
  // handler may see first.
  if (g_config.kill_at == call) ::kill(::getpid(), SIGKILL);
  // The callers hold g_mutex, so while this thread hangs, other threads block as soon as they
  // enter a function that locks.
  if (g_config.hang == call) hang_forever();
}

// Returns the first slot with the id, or null. The pointer leads into g_config.slots, which does
// not grow after load_config.
Slot* find_slot(CK_SLOT_ID id) {
  for (auto& s : g_config.slots) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// The card of the slot was pulled out: its flags file says "absent".
bool pulled_out(const Slot& s) {
  // Goes back to the file at each call, so a card pulled by one process is gone for the others
  // too. A missing or empty file means the card is present.
  if (s.flags_file.empty()) return false;
  std::ifstream in(s.flags_file);
  std::string word;
  return in >> word && word == "absent";
}

// PKCS#11 text fields have a fixed width, are filled with blanks and carry no ending null byte.
// "Dravik tests" in a 32-byte field is 12 characters and 20 blanks; longer text is cut.
void pad(unsigned char* dst, std::size_t n, const std::string& text) {
  std::memset(dst, ' ', n);
  std::memcpy(dst, text.data(), std::min(n, text.size()));
}

// Its destructor runs at unload or normal exit. Being defined after g_config, the object is
// destroyed before it, so the configuration can still be read there.
struct UnloadTrap {
  ~UnloadTrap() {
    if (g_config.crash_at_unload) std::abort();
  }
} g_unload_trap;

// Each slot owns a block of 1000 handles with certificates in 1 to 500: in slot 2 they start at
// 2001 and keys at 2501. The + 1 keeps slot 0 from giving out the invalid handle 0. More than 500
// certificates would run into the key range.
CK_OBJECT_HANDLE handle_of(const Slot& s, std::size_t index) { return s.id * 1000 + index + 1; }
// Keys follow the certificates' range of a slot.
CK_OBJECT_HANDLE key_handle_of(const Slot& s, std::size_t index) { return s.id * 1000 + 500 + index + 1; }

// Reverses key_handle_of for the slot of the session: in slot 2, handle 2502 gives index 1, the
// second key. Null for an unknown session or a handle that is not one of its keys.
KeyObj* key_of(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE h) {
  auto it = g_sessions.find(session);
  if (it == g_sessions.end()) return nullptr;
  Slot* s = find_slot(it->second.slot);
  // Must come before the subtraction below: handles are unsigned, and a smaller one would wrap to
  // a huge index.
  if (s == nullptr || h <= s->id * 1000 + 500) return nullptr;
  const std::size_t index = h - s->id * 1000 - 500 - 1;
  return index < s->keys.size() ? &s->keys[index] : nullptr;
}

// The counterpart of key_of for certificates. The upper bound shuts out key handles, so a handle
// resolves through one of the two functions, not both.
CertObj* object_of(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE h) {
  auto it = g_sessions.find(session);
  if (it == g_sessions.end()) return nullptr;
  Slot* s = find_slot(it->second.slot);
  if (s == nullptr || h <= s->id * 1000 || h > s->id * 1000 + 500) return nullptr;
  const std::size_t index = h - s->id * 1000 - 1;
  return index < s->certs.size() ? &s->certs[index] : nullptr;
}

// Shared by both function lists; tag marks in the log which of them was used. The call is counted
// and logged before a configured fault or refusal, so tests see attempts that failed as well.
CK_RV initialize(const char* tag, CK_VOID_PTR args) {
  std::lock_guard lock(g_mutex);
  load_config();
  count("C_Initialize");
  auto* a = static_cast<CK_C_INITIALIZE_ARGS*>(args);
  g_init_log += tag;
  // A call through the version-3 list with flags 2 is logged as "v3:flags=2;", one with a null
  // argument as "v3:null;".
  g_init_log += a == nullptr ? "null" : "flags=" + std::to_string(a->flags);
  g_init_log += ";";
  misbehave_at("initialize");
  if (!g_config.print_stdout.empty()) {
    std::fputs(g_config.print_stdout.c_str(), stdout);
    // Flushed so that the text reaches stdout during this call instead of waiting in the buffer.
    std::fflush(stdout);
  }
  // Comes before the argument rules, so a second call gets this answer whatever it passes. The
  // text above is printed again all the same.
  if (g_initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  const std::string& mode = g_config.init;
  // Stays false for "reject_all" and for modes not known here. "flags:2" accepts a non-null
  // argument whose flags equal 2 exactly; further bits set make it fail.
  bool ok = false;
  if (mode == "any") ok = true;
  else if (mode == "null_only") ok = a == nullptr;
  else if (mode.rfind("flags:", 0) == 0) ok = a != nullptr && a->flags == std::stoul(mode.substr(6));
  // The two codes let a caller tell a refused null argument from refused flags.
  if (!ok) return a == nullptr ? CKR_GENERAL_ERROR : CKR_ARGUMENTS_BAD;
  g_initialized = true;
  return CKR_OK;
}

CK_RV fault_Initialize(CK_VOID_PTR args) { return initialize("", args); }
CK_RV fault_Initialize_v3(CK_VOID_PTR args) { return initialize("v3:", args); }

// Resets nothing but the initialised mark. Sessions, searches, counts and the log survive, so the
// exported helpers can still show what a caller left open.
CK_RV fault_Finalize(CK_VOID_PTR) {
  std::lock_guard lock(g_mutex);
  count("C_Finalize");
  g_initialized = false;
  return CKR_OK;
}

// Touches no shared state, so it neither locks nor counts.
CK_RV fault_GetInfo(CK_INFO_PTR info) {
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  std::memset(info, 0, sizeof *info);
  info->cryptokiVersion = {2, 40};
  pad(info->manufacturerID, sizeof info->manufacturerID, "Dravik tests");
  pad(info->libraryDescription, sizeof info->libraryDescription, "fault module");
  return CKR_OK;
}

CK_RV fault_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count_out) {
  std::lock_guard lock(g_mutex);
  count("C_GetSlotList");
  // Placed before the checks, so a configured hang or abort happens whatever arguments were
  // passed.
  misbehave_at("slot_list");
  if (g_config.slot_list == "fail") return CKR_DEVICE_ERROR;
  if (count_out == nullptr) return CKR_ARGUMENTS_BAD;
  std::vector<CK_SLOT_ID> ids;
  for (const auto& s : g_config.slots) {
    // With CK_FALSE the slot of a pulled card is listed as well, since the reader itself is still
    // there.
    if (token_present == CK_FALSE || !pulled_out(s)) ids.push_back(s.id);
  }
  const CK_ULONG n = ids.size();
  // First half of the usual two calls: a null list asks for the number of slots.
  if (list == nullptr) {
    *count_out = n;
    return CKR_OK;
  }
  // Reports the number needed and writes no ids, so the caller can retry with a larger buffer.
  if (*count_out < n) {
    *count_out = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  for (CK_ULONG i = 0; i < n; ++i) list[i] = ids[i];
  *count_out = n;
  return CKR_OK;
}

CK_RV fault_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
  std::lock_guard lock(g_mutex);
  count("C_GetSlotInfo");
  Slot* s = find_slot(id);
  if (s == nullptr) return CKR_SLOT_ID_INVALID;
  if (s->no_slot_info) return CKR_FUNCTION_FAILED;
  std::memset(info, 0, sizeof *info);
  pad(info->slotDescription, sizeof info->slotDescription, "Fault Reader " + std::to_string(id));
  pad(info->manufacturerID, sizeof info->manufacturerID, "Dravik tests");
  // A pulled card clears the token flag alone; the slot stays valid and looks like an empty
  // reader.
  info->flags = (pulled_out(*s) ? 0 : CKF_TOKEN_PRESENT) | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
  return CKR_OK;
}

CK_RV fault_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
  std::lock_guard lock(g_mutex);
  count("C_GetTokenInfo");
  Slot* s = find_slot(id);
  if (s == nullptr) return CKR_SLOT_ID_INVALID;
  if (s->token_info_rv != CKR_OK) return s->token_info_rv;
  if (pulled_out(*s)) return CKR_TOKEN_NOT_PRESENT;
  // The variable's presence decides, not its value: set but empty still makes the call fail.
  if (!g_config.token_info_fail_env.empty() && std::getenv(g_config.token_info_fail_env.c_str()) != nullptr) {
    return CKR_DEVICE_ERROR;
  }
  // Optional, so that "0x0" in the file counts as a real override with no flags set.
  std::optional<CK_FLAGS> file_flags;
  if (!s->flags_file.empty()) {
    std::ifstream in(s->flags_file);
    std::string word;
    if (in >> word) {
      file_flags = std::stoul(word, nullptr, 0);
      const std::string unless = "unreadable_unless=";
      // With "0x1 unreadable_unless=SEEN" in the file, a process that has SEEN set gets flags 0x1
      // and one without it gets CKR_DEVICE_ERROR.
      if (in >> word && word.rfind(unless, 0) == 0 && std::getenv(word.substr(unless.size()).c_str()) == nullptr) {
        return CKR_DEVICE_ERROR;
      }
    }
  }
  std::memset(info, 0, sizeof *info);
  pad(info->label, sizeof info->label, s->label);
  pad(info->manufacturerID, sizeof info->manufacturerID, "Dravik tests");
  pad(info->model, sizeof info->model, "FaultP11");
  pad(info->serialNumber, sizeof info->serialNumber, s->serial);
  // The first source that applies wins: flags file, failed login, accepted login, slot line. One
  // failed login in the trace therefore outranks a later success when both options are set.
  const CK_FLAGS flags = file_flags ? *file_flags
                         : g_config.has_flags_after_failed_login && login_failed_before() ? g_config.flags_after_failed_login
                         : g_config.has_flags_after_login && login_succeeded_before()     ? g_config.flags_after_login
                                                                                          : s->flags;
  // The clock bit is added on top of the chosen source, so replacing the flags does not switch a
  // configured clock off.
  info->flags = flags | (s->has_clock ? CKF_CLOCK_ON_TOKEN : 0);
  if (s->has_clock) pad(info->utcTime, sizeof info->utcTime, s->clock);
  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulMaxPinLen = 16;
  info->ulMinPinLen = 4;
  return CKR_OK;
}

CK_RV fault_OpenSession(CK_SLOT_ID id, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR out) {
  std::lock_guard lock(g_mutex);
  count("C_OpenSession");
  Slot* s = find_slot(id);
  if (s == nullptr) return CKR_SLOT_ID_INVALID;
  // Fails before a handle is made, so the number of open sessions is unchanged.
  if (s->open_session_fails) return CKR_DEVICE_ERROR;
  const CK_SESSION_HANDLE h = g_next_session++;
  g_sessions[h] = Session{id};
  *out = h;
  return CKR_OK;
}

CK_RV fault_CloseSession(CK_SESSION_HANDLE h) {
  std::lock_guard lock(g_mutex);
  count("C_CloseSession");
  // Erasing the entry also drops a running search and the chosen key. Closing the same handle
  // twice gives CKR_SESSION_HANDLE_INVALID.
  return g_sessions.erase(h) == 1 ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV fault_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n) {
  std::lock_guard lock(g_mutex);
  count("C_FindObjectsInit");
  auto it = g_sessions.find(h);
  if (it == g_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  Slot* s = find_slot(it->second.slot);
  if (s->find_fails) return CKR_DEVICE_ERROR;
  // One search at a time per session; C_FindObjectsFinal has to come before the next one.
  if (it->second.finding) return CKR_OPERATION_ACTIVE;
  // A template that names no class finds certificates and no keys. Naming a class selects
  // certificates, private keys or, for another class, nothing.
  bool certs_wanted = true;
  bool keys_wanted = false;
  // Null means that no CKA_ID was asked for, which differs from asking for an empty one. The
  // filter applies to keys; certificates are listed whatever id the template holds.
  const std::vector<unsigned char>* id_wanted = nullptr;
  std::vector<unsigned char> id;
  for (CK_ULONG i = 0; i < n; ++i) {
    if (tmpl[i].type == CKA_CLASS && tmpl[i].ulValueLen == sizeof(CK_OBJECT_CLASS)) {
      const CK_OBJECT_CLASS klass = *static_cast<CK_OBJECT_CLASS*>(tmpl[i].pValue);
      certs_wanted = klass == CKO_CERTIFICATE;
      keys_wanted = klass == CKO_PRIVATE_KEY;
    } else if (tmpl[i].type == CKA_ID) {
      const auto* p = static_cast<const unsigned char*>(tmpl[i].pValue);
      id.assign(p, p + tmpl[i].ulValueLen);
      id_wanted = &id;
    }
  }
  // The result is fixed here as a list of handles, which C_FindObjects then hands out in portions.
  it->second.finding = true;
  it->second.found.clear();
  it->second.next = 0;
  if (certs_wanted) {
    for (std::size_t i = 0; i < s->certs.size(); ++i) it->second.found.push_back(handle_of(*s, i));
  }
  if (keys_wanted) {
    for (std::size_t i = 0; i < s->keys.size(); ++i) {
      if (id_wanted == nullptr || s->keys[i].id == *id_wanted) it->second.found.push_back(key_handle_of(*s, i));
    }
  }
  return CKR_OK;
}

CK_RV fault_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR got) {
  std::lock_guard lock(g_mutex);
  count("C_FindObjects");
  auto it = g_sessions.find(h);
  if (it == g_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  if (!it->second.finding) return CKR_OPERATION_NOT_INITIALIZED;
  // Goes on from where the last call stopped: with 5 handles and max 2, successive calls give 2,
  // 2, 1 and then 0, the sign that the search is exhausted.
  CK_ULONG n = 0;
  while (n < max && it->second.next < it->second.found.size()) out[n++] = it->second.found[it->second.next++];
  *got = n;
  return CKR_OK;
}

CK_RV fault_FindObjectsFinal(CK_SESSION_HANDLE h) {
  std::lock_guard lock(g_mutex);
  count("C_FindObjectsFinal");
  auto it = g_sessions.find(h);
  if (it == g_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  // Ends the search but leaves the old handles in place; the next C_FindObjectsInit clears them.
  // The call succeeds even when no search is running.
  it->second.finding = false;
  return CKR_OK;
}

// Answers one attribute by the PKCS#11 length rules. A null buffer asks for the size; a short one
// gets CK_UNAVAILABLE_INFORMATION as its length and no data.
CK_RV copy_attribute(CK_ATTRIBUTE& a, const void* value, std::size_t size) {
  if (a.pValue == nullptr) {
    a.ulValueLen = size;
    return CKR_OK;
  }
  if (a.ulValueLen < size) {
    a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return CKR_BUFFER_TOO_SMALL;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (size > 0) std::memcpy(a.pValue, value, size);
  a.ulValueLen = size;
  return CKR_OK;
}

// Goes through the whole template even after a failure, so a caller can use the attributes that
// did succeed.
CK_RV key_attributes(const KeyObj& key, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n) {
  static const CK_OBJECT_CLASS klass = CKO_PRIVATE_KEY;
  static const CK_KEY_TYPE type = CKK_RSA;
  static const CK_BBOOL no = CK_FALSE;
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_RV one = CKR_OK;
    switch (tmpl[i].type) {
      case CKA_CLASS: one = copy_attribute(tmpl[i], &klass, sizeof klass); break;
      case CKA_KEY_TYPE: one = copy_attribute(tmpl[i], &type, sizeof type); break;
      // Tells the caller that one login covers further signatures, with no PIN needed before each.
      case CKA_ALWAYS_AUTHENTICATE: one = copy_attribute(tmpl[i], &no, sizeof no); break;
      case CKA_ID: one = copy_attribute(tmpl[i], key.id.data(), key.id.size()); break;
      default:
        tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        one = CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // With several failures the last one is returned; a later success does not hide an earlier
    // failure.
    if (one != CKR_OK) rv = one;
  }
  return rv;
}

// The PIN and user type are ignored; the configuration decides the outcome.
CK_RV fault_Login(CK_SESSION_HANDLE h, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
  std::lock_guard lock(g_mutex);
  count("C_Login");
  if (g_sessions.find(h) == g_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  // Written before "login_failed" because login_succeeded_before takes a "C_Login" line not
  // followed directly by that line as an accepted login.
  trace("C_Login");
  if (g_config.login == "pin_incorrect" || g_config.login == "pin_locked") {
    trace("login_failed");
    return g_config.login == "pin_incorrect" ? CKR_PIN_INCORRECT : CKR_PIN_LOCKED;
  }
  return CKR_OK;
}

CK_RV fault_Logout(CK_SESSION_HANDLE h) {
  std::lock_guard lock(g_mutex);
  count("C_Logout");
  // No login state is kept, so there is nothing to reset beyond checking the session.
  return g_sessions.find(h) == g_sessions.end() ? CKR_SESSION_HANDLE_INVALID : CKR_OK;
}

CK_RV fault_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR, CK_OBJECT_HANDLE key) {
  std::lock_guard lock(g_mutex);
  count("C_SignInit");
  auto it = g_sessions.find(h);
  if (it == g_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  if (const Slot* s = find_slot(it->second.slot); s != nullptr && pulled_out(*s)) return CKR_DEVICE_REMOVED;
  // Resolved through the session's own slot, so a certificate handle or an index past the slot's
  // keys is refused.
  if (key_of(h, key) == nullptr) return CKR_KEY_HANDLE_INVALID;
  // fault_Sign does not clear this, so a length query and the real call after it both find the
  // key.
  it->second.signing_key = key;
  return CKR_OK;
}

// PKCS#1 v1.5 with the key of a PEM file over `data` (the DigestInfo the caller built); empty on failure.
std::vector<unsigned char> rsa_pkcs1_sign(const std::string& pem_path, const unsigned char* data, std::size_t len) {
  std::vector<unsigned char> out;
  std::FILE* f = std::fopen(pem_path.c_str(), "rb");
  if (f == nullptr) return out;
  // No pass phrase callback is given, so OpenSSL would ask on the terminal for an encrypted key;
  // the PEM file should be unencrypted.
  EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (pkey == nullptr) return out;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  std::size_t sig_len = 0;
  // The first EVP_PKEY_sign, with no buffer, gives the largest possible length; the second writes
  // the signature and its true length. No digest is set on the context, so OpenSSL pads the data
  // as given, which is why it must already be a DigestInfo.
  if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_sign(ctx, nullptr, &sig_len, data, len) == 1) {
    out.resize(sig_len);
    if (EVP_PKEY_sign(ctx, out.data(), &sig_len, data, len) == 1) {
      out.resize(sig_len);
    } else {
      out.clear();
    }
  }
  // Both free functions accept null, so this also covers a context that could not be created.
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return out;
}

// A key either waits for ever (a card pulled mid-signature), signs with its PEM key after its delay, or fails.
CK_RV fault_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR sig, CK_ULONG_PTR sig_len) {
  // Filled under the lock and used after it is released, so that a hang, the RSA work or the delay
  // does not block other threads in the module.
  bool wait = false;
  std::string pem;
  unsigned delay_ms = 0;
  Slot* slot = nullptr;
  {
    std::lock_guard lock(g_mutex);
    count("C_Sign");
    auto it = g_sessions.find(h);
    if (it == g_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
    slot = find_slot(it->second.slot);
    if (slot != nullptr && pulled_out(*slot)) return CKR_DEVICE_REMOVED;
    KeyObj* key = key_of(h, it->second.signing_key);
    if (key == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    wait = key->wait_in_sign;
    pem = key->pem_path;
    delay_ms = key->sign_delay_ms;
    // Recorded before the hang, so a test can learn from the file which process is stuck.
    if (wait) trace("C_Sign pid=" + std::to_string(::getpid()));
  }
  if (wait) hang_forever();
  if (pem.empty() || sig_len == nullptr || data == nullptr) return CKR_DEVICE_ERROR;
  // A length query makes the whole signature too and reports its size, for instance 256 bytes with
  // a 2048-bit key.
  const auto made = rsa_pkcs1_sign(pem, data, data_len);
  if (made.empty()) return CKR_DEVICE_ERROR;
  if (sig == nullptr) {
    *sig_len = made.size();
    return CKR_OK;
  }
  if (*sig_len < made.size()) {
    *sig_len = made.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  // Reached just when a signature is about to be delivered, so length queries and short buffers
  // return without the delay.
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  std::memcpy(sig, made.data(), made.size());
  *sig_len = made.size();
  {
    std::lock_guard lock(g_mutex);
    // Counts delivered signatures. With absent_after_signs=2 the first leaves signs at 1 and the
    // second writes "absent", though its own signature still goes out. Later calls see the pulled
    // card; if the file is then rewritten, the count has passed 2 and does not trigger again.
    if (slot != nullptr && slot->absent_after_signs > 0 && ++slot->signs == slot->absent_after_signs) {
      std::ofstream(slot->flags_file) << "absent\n";
    }
  }
  return CKR_OK;
}

CK_RV fault_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n) {
  std::lock_guard lock(g_mutex);
  count("C_GetAttributeValue");
  // Keys and certificates have separate handle ranges, so a handle that is not a key falls through
  // to the certificate look-up.
  if (KeyObj* key = key_of(h, obj)) return key_attributes(*key, tmpl, n);
  CertObj* c = object_of(h, obj);
  if (c == nullptr) return CKR_OBJECT_HANDLE_INVALID;
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i) {
    const std::vector<unsigned char>* bytes = nullptr;
    CK_OBJECT_CLASS klass = CKO_CERTIFICATE;
    // Made inside the loop because bytes may point at it until the copy at the end of the same
    // pass.
    std::vector<unsigned char> class_bytes(reinterpret_cast<unsigned char*>(&klass),
                                           reinterpret_cast<unsigned char*>(&klass) + sizeof klass);
    if (tmpl[i].type == CKA_VALUE) {
      // Checked before sensitive, so a certificate with both switches reports the value as
      // missing, not as protected.
      if (c->novalue) {
        tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_ATTRIBUTE_TYPE_INVALID;
        continue;
      }
      if (c->sensitive) {
        tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_ATTRIBUTE_SENSITIVE;
        continue;
      }
      bytes = &c->der;
    } else if (tmpl[i].type == CKA_ID && c->has_id) {
      bytes = &c->id;
    } else if (tmpl[i].type == CKA_CLASS) {
      bytes = &class_bytes;
    } else {
      tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
      continue;
    }
    // The same length rules as in copy_attribute: a null buffer asks for the size, and a short one
    // is marked unavailable while the loop goes on.
    if (tmpl[i].pValue == nullptr) {
      tmpl[i].ulValueLen = bytes->size();
    } else if (tmpl[i].ulValueLen < bytes->size()) {
      tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      if (!bytes->empty()) std::memcpy(tmpl[i].pValue, bytes->data(), bytes->size());
      tmpl[i].ulValueLen = bytes->size();
    }
  }
  return rv;
}

CK_FUNCTION_LIST make_list(CK_C_Initialize init) {
  // Zeroed first, so functions not assigned below stay null pointers in the list.
  CK_FUNCTION_LIST fl{};
  fl.version = {2, 40};
  fl.C_Initialize = init;
  fl.C_Finalize = fault_Finalize;
  fl.C_GetInfo = fault_GetInfo;
  fl.C_GetSlotList = fault_GetSlotList;
  fl.C_GetSlotInfo = fault_GetSlotInfo;
  fl.C_GetTokenInfo = fault_GetTokenInfo;
  fl.C_OpenSession = fault_OpenSession;
  fl.C_CloseSession = fault_CloseSession;
  fl.C_FindObjectsInit = fault_FindObjectsInit;
  fl.C_FindObjects = fault_FindObjects;
  fl.C_FindObjectsFinal = fault_FindObjectsFinal;
  fl.C_GetAttributeValue = fault_GetAttributeValue;
  fl.C_Login = fault_Login;
  fl.C_Logout = fault_Logout;
  fl.C_SignInit = fault_SignInit;
  fl.C_Sign = fault_Sign;
  return fl;
}

CK_FUNCTION_LIST g_list;
// A version-3 list: the version-2 functions in the same order, then the 3.0 additions.
struct FunctionList30 {
  // Must stay the first member: callers receive the address of the whole struct and read it as a
  // plain function list. The additions are static storage and remain null.
  CK_FUNCTION_LIST base;
  void* additions[24];
} g_list_v3;

// Has the same layout as the standard's CK_INTERFACE: name, function list, flags. Reordering the
// fields would break callers.
struct Interface {
  CK_UTF8CHAR* name;
  void* function_list;
  CK_FLAGS flags;
} g_interface;

// Needs load_config to have run. Both exported entry points rebuild the lists, which is harmless
// since the configuration no longer changes.
void build_lists() {
  g_list = make_list(g_config.no_initialize ? nullptr : fault_Initialize);
  // A null entry, unlike "fail", where the function exists and answers CKR_DEVICE_ERROR.
  if (g_config.slot_list == "missing") g_list.C_GetSlotList = nullptr;
  g_list_v3.base = make_list(g_config.no_initialize ? nullptr : fault_Initialize_v3);
  g_list_v3.base.version = {3, 0};
  if (g_config.slot_list == "missing") g_list_v3.base.C_GetSlotList = nullptr;
}

}  // namespace

FAULT_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
  std::lock_guard lock(g_mutex);
  load_config();
  count("C_GetFunctionList");
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  if (g_config.get_function_list == "fail") return CKR_GENERAL_ERROR;
  // Success together with a null list, to see whether a caller checks the pointer as well as the
  // return code.
  if (g_config.get_function_list == "null_list") {
    *out = nullptr;
    return CKR_OK;
  }
  build_lists();
  *out = &g_list;
  return CKR_OK;
}

FAULT_EXPORT CK_RV C_GetInterface(CK_UTF8CHAR*, CK_VERSION*, Interface** out, CK_FLAGS) {
  std::lock_guard lock(g_mutex);
  load_config();
  count("C_GetInterface");
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  // The name, version and flags asked for are ignored; the configuration alone picks the answer.
  if (g_config.get_interface == "fail") return CKR_FUNCTION_FAILED;
  build_lists();
  // Static because the returned interface keeps pointing at it after the call.
  static CK_UTF8CHAR name[] = "PKCS 11";
  g_interface.name = name;
  g_interface.function_list = g_config.get_interface == "v3" ? static_cast<void*>(&g_list_v3) : &g_list;
  g_interface.flags = 0;
  *out = &g_interface;
  return CKR_OK;
}

// The C_Initialize arguments seen so far, "null;flags=2;v3:flags=0;" and so on.
FAULT_EXPORT const char* fault_p11_init_log() {
  std::lock_guard lock(g_mutex);
  // The pointer must outlive the lock, so it refers to this copy, not to the growing log. It holds
  // until the next call of this function.
  static std::string copy;
  copy = g_init_log;
  return copy.c_str();
}

// How often a PKCS#11 function was called.
FAULT_EXPORT unsigned long fault_p11_calls(const char* function) {
  std::lock_guard lock(g_mutex);
  // find instead of operator[], so that asking about a function adds no entry for it.
  auto it = g_calls.find(function);
  return it == g_calls.end() ? 0 : it->second;
}

// Sessions still open.
FAULT_EXPORT unsigned long fault_p11_open_sessions() {
  std::lock_guard lock(g_mutex);
  // Sessions leave the map through C_CloseSession alone, so after C_Finalize this still counts
  // those a caller forgot.
  return g_sessions.size();
}

// Searches begun and not yet ended.
FAULT_EXPORT unsigned long fault_p11_active_searches() {
  std::lock_guard lock(g_mutex);
  unsigned long n = 0;
  // A search stays counted until C_FindObjectsFinal or the closing of its session, even when all
  // its handles have been fetched.
  for (const auto& [h, s] : g_sessions) n += s.finding ? 1 : 0;
  return n;
}
