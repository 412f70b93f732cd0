// MobilSignProgress: the progress events of a mobile signature on its per-call channel.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sign/sign_result.h"

namespace dravik_zozo_derez::mobil {

enum class MobilSignStep : std::uint8_t {
  DocumentCheck,
  OperatorQuery,
  SendingRequest,
  AwaitingPhone,
  CertCheck,
  Timestamp,
  Saving,
};

std::string_view mobil_step_name(MobilSignStep step);

// The compact JSON of each variant, `type` first.
std::string step_started_json(MobilSignStep step);
std::string digest_ready_json(std::string_view fingerprint);
std::string awaiting_phone_json(std::string_view fingerprint, std::string_view short_id, std::uint64_t timeout_secs);
std::string cancel_closed_json();

// Delivers one event; a failed delivery never changes the course of the signature.
void send_mobil_progress(const sign::ProgressChannel& channel, const std::string& event);

// The channel the finishing step reports to: only its timestamp and saving steps reach the mobile channel,
// as step_started "timestamp" and "saving".
sign::ProgressChannel finishing_progress(sign::ProgressChannel mobile);

// 64 lower-case hexadecimal digits in 16 groups of 4, separated by single spaces (79 characters).
std::string digest_fingerprint(std::span<const std::uint8_t> digest);

}  // namespace dravik_zozo_derez::mobil
