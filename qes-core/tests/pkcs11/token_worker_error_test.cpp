/*
 * Fixes the exact wording of the worker errors and of the smaller errors they carry, both as
 * messages and as debug forms. The main table lists the worker errors in order of their kind, so a
 * row's index is also its expected kind number. Inner errors add their own text to the outer one:
 * a changed PKCS#11 or architecture text therefore breaks rows in the main table as well. The last
 * tests pin enum names, one enum number and the range of valid reply code bytes.
 */
#include "pkcs11/token_worker_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravik_qes_core::pkcs11 {
namespace {

using E = TokenWorkerError;

// Pairs an error with its full message, so prefix, inner text and punctuation are all compared.
struct TextCase {
  TokenWorkerError error;
  std::string text;
};

TEST(TokenWorkerError, TextsOfEveryVariant) {
  // Order matters: ModuleLoadFailed is row 0 and SealrunnerLost is row 23. A new kind needs its
  // row at the position of its number, or the rows after it fail the kind check.
  const std::vector<TextCase> cases = {
      {E::ModuleLoadFailed{"/usr/lib/x.so", Pkcs11Error::library_load("cannot open shared object file")},
       "module load failed: /usr/lib/x.so: error loading the PKCS#11 library: cannot open shared object file"},
      {E::NoTokenPresent{}, "no token present in any slot"},
      {E::Session{Pkcs11Error::call_failed(0x30, "C_GetSlotList")},
       "PKCS#11 session error: C_GetSlotList returned CKR_DEVICE_ERROR"},
      {E::CertNotFound{"ab12"}, "certificate not found: ab12"},
      {E::PrivateKeyNotFound{"ab12"}, "private key not found for cert thumbprint ab12"},
      {E::KeyResolutionFailed{"2 keys"}, "signing key could not be uniquely resolved: 2 keys"},
      {E::UnsupportedKeyType{"DSA"}, "unsupported signing key type: DSA"},
      {E::DigestLengthMismatch{"20 != 32"}, "digest does not match the signing key: 20 != 32"},
      {E::DerParse{"child program path must be absolute"}, "DER parse error: child program path must be absolute"},
      {E::LoginFailed{}, "login failed (wrong PIN or token blocked)"},
      {E::TokenChanged{}, "selected token is no longer present or has changed"},
      {E::TokenInfoUnreadable{}, "token information could not be read"},
      {E::WorkerProtocolMismatch{}, "sealrunner protocol mismatch"},
      {E::PinRequired{}, "PIN required but not provided"},
      {E::WorkerDead{}, "PKCS#11 worker thread unavailable"},
      {E::NoUsableMiddleware{}, "no usable PKCS#11 middleware could be loaded"},
      {E::ModuleArch{ModuleArchError::Module32BitOnly}, "module architecture unsupported: module is 32-bit only"},
      {E::NoTokenPresentArch{ModuleArchError::NoCommonArch},
       "no token present; another module could not be started: module and application binary share no "
       "architecture"},
      {E::PinLocked{}, "PIN locked"},
      {E::PinExpired{}, "PIN expired"},
      {E::FinalTryNotConfirmed{}, "final PIN try not confirmed"},
      {E::PerSignatureAuthRequired{}, "key requires a PIN for every signature"},
      {E::Sealrunner{Proto3ErrorCode::PinIncorrect, 0xA0}, "sealrunner error PinIncorrect (rv 0xa0)"},
      {E::SealrunnerLost{SealrunnerLostReason::Timeout}, "sealrunner lost: Timeout"},
  };
  // Stops before the loop if a row is added or dropped, which gives a clearer failure than a run
  // of shifted kinds.
  ASSERT_EQ(cases.size(), 24u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Ties each kind to its number, so reordering the kinds fails even when all the messages stay
    // the same.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
    EXPECT_EQ(token_worker_error_text(cases[i].error), cases[i].text);
  }
}

TEST(TokenWorkerError, SealrunnerRvWithoutLeadingZeros) {
  // Dropping leading zeros must still leave one digit, so a value of 0 prints as "0x0" and not as
  // a bare "0x".
  EXPECT_EQ(token_worker_error_text(E::Sealrunner{Proto3ErrorCode::Protocol, 0}), "sealrunner error Protocol (rv 0x0)");
  // The top bit is set here; the value must print as unsigned, with all eight digits.
  EXPECT_EQ(token_worker_error_text(E::Sealrunner{Proto3ErrorCode::FlagsUnreadable, 0x80000001}),
            "sealrunner error FlagsUnreadable (rv 0x80000001)");
}

TEST(TokenWorkerError, DebugForms) {
  // Debug strings are quoted and their inner quotes escaped. The source is shown in its own debug
  // form, not with the longer message used in the table above.
  EXPECT_EQ(token_worker_error_debug(E::ModuleLoadFailed{"/a \"b\"", Pkcs11Error::missing_symbol("C_GetFunctionList")}),
            "ModuleLoadFailed { path: \"/a \\\"b\\\"\", source: MissingSymbol(\"C_GetFunctionList\") }");
  // Debug output gives the raw return value in decimal, 0x30 as 48, where the message form gives
  // the CKR name.
  EXPECT_EQ(token_worker_error_debug(E::Session{Pkcs11Error::call_failed(0x30, "C_GetSlotList")}),
            "Session(CallFailed { rv: 48, function: \"C_GetSlotList\" })");
  // Again decimal: 0xA0 is 160 here but "0xa0" in the message.
  EXPECT_EQ(token_worker_error_debug(E::Sealrunner{Proto3ErrorCode::PinIncorrect, 0xA0}),
            "Sealrunner { code: PinIncorrect, rv: 160 }");
  EXPECT_EQ(token_worker_error_debug(E::NoTokenPresentArch{ModuleArchError::NoCommonArch}),
            "NoTokenPresentArch(NoCommonArch)");
  // The line break comes out as a backslash and an n, so the debug form stays on one line.
  EXPECT_EQ(token_worker_error_debug(E::DerParse{"x\ny"}), "DerParse(\"x\\ny\")");
  EXPECT_EQ(token_worker_error_debug(E::SealrunnerLost{SealrunnerLostReason::Spawn}), "SealrunnerLost(Spawn)");
  // A kind without data prints its bare name, with no brackets.
  EXPECT_EQ(token_worker_error_debug(E::PinLocked{}), "PinLocked");
}

TEST(Pkcs11Error, KindTexts) {
  // The loader's detail "x" is dropped in this short form, while a missing symbol below keeps its
  // name.
  EXPECT_EQ(pkcs11_loader_error_fmt(Pkcs11Error::library_load("x")), "LibraryLoading");
  EXPECT_EQ(pkcs11_loader_error_fmt(Pkcs11Error::call_failed(0xA0, "C_Login")), "CKR_PIN_INCORRECT C_Login");
  // Codes from 0x80000000 up belong to the vendor range of PKCS#11 and have no standard names, so
  // the text gives the distance from that base: 0x80000123 becomes +0x123.
  EXPECT_EQ(pkcs11_loader_error_fmt(Pkcs11Error::call_failed(0x80000123, "C_Sign")),
            "CKR_VENDOR_DEFINED+0x123 C_Sign");
  EXPECT_EQ(pkcs11_loader_error_fmt(Pkcs11Error::of(Pkcs11Error::Kind::NotSupported)), "NotSupported");
  EXPECT_EQ(pkcs11_loader_error_fmt(Pkcs11Error::of(Pkcs11Error::Kind::NullFunctionPointer)), "NullFunctionPointer");
  EXPECT_EQ(pkcs11_loader_error_fmt(Pkcs11Error::missing_symbol("C_GetFunctionList")),
            "MissingSymbol C_GetFunctionList");
  EXPECT_EQ(pkcs11_loader_error_fmt(Pkcs11Error::of(Pkcs11Error::Kind::InvalidValue)), "InvalidValue");
  EXPECT_EQ(pkcs11_loader_error_fmt(Pkcs11Error::of(Pkcs11Error::Kind::PinNotSet)), "PinNotSet");
}

TEST(ModuleArchError, NamesAndTexts) {
  EXPECT_EQ(module_arch_error_text(ModuleArchError::ModuleArm64OnlyOnIntel), "module is arm64-only but this Mac is Intel");
  EXPECT_EQ(module_arch_error_text(ModuleArchError::RosettaMissing), "module is x86_64-only and Rosetta is not installed");
  EXPECT_EQ(module_arch_error_text(ModuleArchError::UnsupportedModule),
            "module format or architecture is not supported on this host");
  EXPECT_EQ(module_arch_error_text(ModuleArchError::RouteArchMismatch),
            "child architecture differs from the one the certificate was listed with");
  EXPECT_EQ(module_arch_error_name(ModuleArchError::RouteArchMismatch), "RouteArchMismatch");
  // Pins the number as well as the name; a value inserted ahead of this one would shift it and
  // fail here.
  EXPECT_EQ(static_cast<int>(ModuleArchError::RouteArchMismatch), 5);
}

TEST(Proto3ErrorCode, OnlyOneToSeventeen) {
  // 0 and 18 lie just outside the valid range, so they catch a bound that is off by one.
  EXPECT_FALSE(proto3_error_code_from_byte(0));
  EXPECT_FALSE(proto3_error_code_from_byte(18));
  // ASSERT is needed because the next line dereferences the result, which must not be done when it
  // is empty.
  ASSERT_TRUE(proto3_error_code_from_byte(17));
  EXPECT_EQ(proto3_error_code_name(*proto3_error_code_from_byte(17)), "FlagsUnreadable");
  EXPECT_EQ(proto3_error_code_name(*proto3_error_code_from_byte(1)), "Protocol");
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
