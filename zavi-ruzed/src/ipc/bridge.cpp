/*
 * Turns one text message from a page into a subscription change or a call of the program's command
 * handler. on_message splits the message, checks its header, compares the run key and asks the
 * permission table, in that order. Failures up to the key check are only logged; from then on a
 * Responder carries the answer. Listen and unlisten are served here through the EventHub, and
 * other commands go to the handler.
 */
#include "ipc/bridge.h"

#include <openssl/crypto.h>

#include "ipc/host.h"
#include "ipc/wipe.h"
#include "json/strict.h"
#include "logging/log.h"

namespace dravik_zozo_derez::ipc {
namespace {

constexpr std::string_view kLogTarget = "dravik_zozo_derez::ipc::bridge";
constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";

// CRYPTO_memcmp needs equal lengths, so the sizes are compared first. Its running time does not
// depend on where the bytes differ.
bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Reads {"event": text, "handler": id} of a subscription call.
bool subscription_args(const std::string& text, std::string& event, std::uint64_t& handler) {
  auto v = dravik_qes_core::json::parse_strict(text);
  if (!v || !v->is_object()) return false;
  auto e = v->find("event");
  auto h = v->find("handler");
  // Both outputs are written only after every check has passed. A handler of 7 is accepted, while
  // -1, 1.5 or "7" is refused.
  if (e == v->end() || !e->is_string() || h == v->end() || !h->is_number_unsigned()) return false;
  event = e->get<std::string>();
  handler = h->get<std::uint64_t>();
  return true;
}

}  // namespace

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// Host and EventHub are kept as references and must outlive the bridge.
Bridge::Bridge(Host& host, std::string key, EventHub& events, Acl acl, CommandHandler handler)
    : host_(host), key_(std::move(key)), events_(events), acl_(std::move(acl)), handler_(std::move(handler)) {}

void Bridge::on_message(const std::string& window_label, const std::string& webview_label, bool own_origin,
                        std::string& text) {
  // The first newline ends the JSON header, and everything after it is argument text, which may
  // hold newlines itself.
  const auto newline = text.find('\n');
  if (newline == std::string::npos) {
    wipe(text);
    dravik_qes_core::logging::warn(kLogTarget, "ipc: malformed call message from window {} refused", window_label);
    return;
  }
  auto header = dravik_qes_core::json::parse_strict(std::string_view(text).substr(0, newline));
  // The header is parsed and the arguments are copied out before the wipe, since both are read
  // from `text`.
  ArgsText args(text.substr(newline + 1));
  wipe(text);
  if (!header || !header->is_object()) {
    dravik_qes_core::logging::warn(kLogTarget, "ipc: malformed call message from window {} refused", window_label);
    return;
  }
  auto key = header->find("key");
  auto cmd = header->find("cmd");
  auto id = header->find("id");
  if (key == header->end() || !key->is_string() || cmd == header->end() || !cmd->is_string() ||
      id == header->end() || !id->is_number_unsigned()) {
    dravik_qes_core::logging::warn(kLogTarget, "ipc: malformed call message from window {} refused", window_label);
    return;
  }
  if (!same_key(key->get_ref<const std::string&>(), key_)) {
    // Only frames that the shell initialised know the key; nothing is answered.
    dravik_qes_core::logging::warn(kLogTarget, "ipc: call without the run's command key from window {} refused",
                                   window_label);
    return;
  }
  const std::string command = cmd->get<std::string>();
  Responder responder(&host_, webview_label, id->get<std::uint64_t>(), command);

  // An empty permission function refuses every command.
  if (!acl_ || !acl_(command, window_label, own_origin)) {
    responder.reject(Value(acl_refusal_text(command)));
    return;
  }
  if (command == kListen || command == kUnlisten) {
    std::string event;
    std::uint64_t handler = 0;
    if (!subscription_args(args.text(), event, handler)) {
      responder.reject(Value("invalid args for command `" + command + "`"));
      return;
    }
    if (command == kListen) {
      events_.listen(webview_label, event, handler);
      responder.resolve(Value(handler));
    } else {
      events_.unlisten(webview_label, event, handler);
      responder.resolve(Value(nullptr));
    }
    return;
  }
  if (command.starts_with("plugin:")) {
    responder.reject(Value(not_found_text(command)));
    return;
  }
  // The handler gets a copy of the responder and may answer later from that copy. The local one is
  // kept for the check below.
  Call call{command, Payload(std::move(args)), WebviewRef{window_label, webview_label, &host_}, responder};
  const bool handled = handler_ && handler_(std::move(call));
  if (!handled && !responder.answered()) responder.reject(Value(not_found_text(command)));
}

}  // namespace dravik_zozo_derez::ipc
