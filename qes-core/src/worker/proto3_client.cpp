// Protocol-3 session client: the long-lived signing session of a bulk run (one login, many signatures), with sticky failure.
#include "worker/proto3_client.h"

#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <openssl/crypto.h>

#include "logging/log.h"
#include "worker/proto3_transport.h"

namespace dravik_qes_core::worker {

using pkcs11::TokenWorkerError;

namespace {

// Runs one signing session against a child process: login starts the child and authenticates, sign
// and token_flags each trade one request for one reply, and end shuts the child down. Core holds
// the state under a mutex. An operation takes the live session out, works on it without the lock
// on a thread of its own, then puts it back, or records a failure that later calls keep getting.
// Proto3Session owns the child's input, reply channel and guard, so dropping it closes the pipe
// and reaps the process. Login must succeed before sign or token_flags can work.
constexpr std::string_view kTarget = "dravik_qes_core::worker";
// Bits of the PKCS#11 token flags word. Either one in an error reply makes failure_from_reply
// report PinLocked, whatever the reply's code says.
constexpr std::uint64_t kUserPinLocked = 0x00040000;
constexpr std::uint64_t kErrorState = 0x01000000;

TokenWorkerError lost(pkcs11::SealrunnerLostReason r) { return TokenWorkerError(TokenWorkerError::SealrunnerLost{r}); }
TokenWorkerError dead() { return TokenWorkerError(TokenWorkerError::WorkerDead{}); }
// For failures that carry no token flags: record_failure then leaves last_error_flags as it was.
Proto3Failure failure(TokenWorkerError e) { return Proto3Failure{std::move(e), std::nullopt}; }

// The live connection to one sealrunner process.
struct Proto3Session {
  ReplyChannel::Receiver replies;
  Proto3Timeouts timeouts;
  std::optional<dravik_platform::UniqueFd> writer;
  std::unique_ptr<child::ChildGuard> guard;
  std::uint32_t last_id = 0;

  Proto3Session(ReplyChannel::Receiver r, Proto3Timeouts t, dravik_platform::UniqueFd w, std::unique_ptr<child::ChildGuard> g)
      : replies(std::move(r)), timeouts(t), writer(std::move(w)), guard(std::move(g)) {}
  Proto3Session(const Proto3Session&) = delete;
  Proto3Session& operator=(const Proto3Session&) = delete;

  // Dropping: the child sees the end of its input first, then gets end_exit
  // to leave by itself before it is killed. No PROTO3_END is sent.
  ~Proto3Session() {
    // Must come before the wait below: the end of input is what tells the child to leave by
    // itself.
    writer.reset();
    if (guard) {
      auto g = std::move(guard);
      // Copied out because the thread may still be waiting after this object is gone.
      const auto wait = timeouts.end_exit;
      // The guard moves into a shared_ptr so that the closure can be copied: the thread gets one
      // copy, and this one is still there for the fallback.
      auto reap = [g = std::shared_ptr<child::ChildGuard>(std::move(g)), wait] {
        if (!g->wait_until(wait)) g->terminate_and_reap();
      };
      try {
        std::thread(reap).detach();
      } catch (const std::system_error&) {
        // No thread could be started, so the wait happens here and the destructor may block for up
        // to end_exit.
        reap();
      }
    }
  }

  // Null once the input has been closed; proto3_send reports that as SealrunnerLost with reason
  // Exited.
  const dravik_platform::UniqueFd* writer_ptr() const { return writer ? &*writer : nullptr; }
  void kill() {
    if (guard) guard->terminate_and_reap();
  }
};

using SessionPtr = std::unique_ptr<Proto3Session>;

// What the child's error frame (or an unexpected reply) means.
Proto3Failure failure_from_reply(const Proto3Reply& reply, Proto3Session& session) {
  // A reply that is not an error is an answer nobody asked for, so the two sides are out of step
  // and the child is killed.
  const auto* error = reply.get_if<Proto3Reply::Error>();
  if (error == nullptr) {
    session.kill();
    return failure(lost(pkcs11::SealrunnerLostReason::Protocol));
  }
  // Protocol is the starting value and stays in place for a code that no case below matches. The
  // flags travel with the failure so that the client can remember them.
  Proto3Failure f{lost(pkcs11::SealrunnerLostReason::Protocol), error->flags};
  // Checked before the code, because a locked token matters more than the reason given:
  // PinIncorrect with flags 0x00040000 is reported as PinLocked, not as LoginFailed.
  if (error->flags && (*error->flags & (kUserPinLocked | kErrorState)) != 0) {
    f.error = TokenWorkerError(TokenWorkerError::PinLocked{});
    return f;
  }
  using C = pkcs11::Proto3ErrorCode;
  switch (error->code) {
    case C::Protocol: f.error = lost(pkcs11::SealrunnerLostReason::Protocol); break;
    case C::ModuleRejected:
    case C::DlOpen:
    case C::Pkcs11:
    // These four keep the child's code and its rv, so the caller can still tell them apart.
    case C::ContextLoginFailed: f.error = TokenWorkerError(TokenWorkerError::Sealrunner{error->code, error->rv}); break;
    case C::TokenChanged: f.error = TokenWorkerError(TokenWorkerError::TokenChanged{}); break;
    case C::PinIncorrect:
    // Both codes read as a failed login; the difference between them is not passed on.
    case C::PinInvalid: f.error = TokenWorkerError(TokenWorkerError::LoginFailed{}); break;
    case C::PinLocked: f.error = TokenWorkerError(TokenWorkerError::PinLocked{}); break;
    case C::PinExpired: f.error = TokenWorkerError(TokenWorkerError::PinExpired{}); break;
    case C::FinalTryNotConfirmed: f.error = TokenWorkerError(TokenWorkerError::FinalTryNotConfirmed{}); break;
    case C::KeyResolution:
      f.error = TokenWorkerError(TokenWorkerError::KeyResolutionFailed{"sealrunner: key not uniquely resolved"});
      break;
    case C::UnsupportedKey: f.error = TokenWorkerError(TokenWorkerError::UnsupportedKeyType{"sealrunner"}); break;
    case C::DigestMismatch: f.error = TokenWorkerError(TokenWorkerError::DigestLengthMismatch{"sealrunner"}); break;
    case C::PerSignatureAuthRequired: f.error = TokenWorkerError(TokenWorkerError::PerSignatureAuthRequired{}); break;
    case C::TokenRemoved: f.error = TokenWorkerError(TokenWorkerError::NoTokenPresent{}); break;
    case C::FlagsUnreadable: f.error = TokenWorkerError(TokenWorkerError::TokenInfoUnreadable{}); break;
  }
  return f;
}

// Strict order: handshake, Ready, Login request, LoginOk. The PIN does not leave this process
// before the child has passed the first two. Every error return after the session is built drops
// it, which closes the child's input and reaps it.
std::expected<SessionPtr, Proto3Failure> proto3_login(SecretBytes pin, const Proto3Timeouts& timeouts,
                                                      SpawnedSealrunner spawned, std::uint8_t expected_kind,
                                                      bool confirm_final_try) {
  auto [tx, rx] = ReplyChannel::make();
  try {
    // The reader thread owns the child's output and feeds the channel; it ends by itself when the
    // stream ends or the receiver is dropped.
    std::thread(sealrunner_exchange, std::move(spawned.reply_source), std::move(tx)).detach();
  } catch (const std::system_error&) {
    // No session exists yet to clean up through its destructor, so the child is reaped by hand.
    spawned.guard->terminate_and_reap();
    return std::unexpected(failure(dead()));
  }
  auto session = std::make_unique<Proto3Session>(std::move(rx), timeouts, std::move(spawned.writer),
                                                 std::move(spawned.guard));

  // Read straight from the channel, because proto3_receive treats a Handshake reply as a protocol
  // error.
  auto first = session->replies.recv_for(timeouts.handshake);
  const Proto3Reply::Handshake* hs = first.value ? first.value->get_if<Proto3Reply::Handshake>() : nullptr;
  // A timeout, a closed channel, another reply and a refused handshake all end the same way, as a
  // protocol mismatch.
  if (first.status != ReplyChannel::Status::Value || hs == nullptr || !hs->ok) {
    session->kill();
    return std::unexpected(failure(TokenWorkerError(TokenWorkerError::WorkerProtocolMismatch{})));
  }

  auto ready = proto3_receive(session->replies, session->guard.get(), timeouts.ready);
  if (!ready) return std::unexpected(std::move(ready.error()));
  if (ready->get_if<Proto3Reply::Ready>() == nullptr) return std::unexpected(failure_from_reply(*ready, *session));

  // Tested only after Ready, so a child that fails to start up is reported before a missing PIN
  // is.
  if (pin.empty()) return std::unexpected(failure(TokenWorkerError(TokenWorkerError::PinRequired{})));
  // No card takes a PIN this long: a failed login, although nothing is sent and no try is used.
  if (pin.size() > 255) return std::unexpected(failure(TokenWorkerError(TokenWorkerError::LoginFailed{})));

  {
    Proto3Request request{Proto3Request::Login{static_cast<std::uint8_t>(confirm_final_try ? 1 : 0), std::move(pin)}};
    auto sent = proto3_send(session->writer_ptr(), request);
    if (!sent) return std::unexpected(std::move(sent.error()));
  }  // the request's PIN copy is wiped here

  auto reply = proto3_receive(session->replies, session->guard.get(), timeouts.login);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const auto* ok = reply->get_if<Proto3Reply::LoginOk>();
  if (ok == nullptr) return std::unexpected(failure_from_reply(*reply, *session));
  // The child must have opened the same kind of key that the token worker resolved; otherwise the
  // login is given up although the PIN was accepted.
  if (ok->key_kind != expected_kind) {
    session->kill();
    return std::unexpected(failure(lost(pkcs11::SealrunnerLostReason::Protocol)));
  }
  return session;
}

std::expected<std::vector<std::uint8_t>, Proto3Failure> proto3_sign_exchange(Proto3Session& s,
                                                                              const std::vector<std::uint8_t>& digest) {
  // Ids must not wrap to 0 and repeat. After last_id 0xFFFFFFFE the id 0xFFFFFFFF is still used;
  // the next call stops here.
  if (s.last_id == 0xFFFFFFFFu) return std::unexpected(failure(lost(pkcs11::SealrunnerLostReason::Protocol)));
  const std::uint32_t id = s.last_id + 1;
  // Digest lengths of SHA-256, SHA-384 and SHA-512 in bytes. Any other length is refused before
  // anything is sent, but sign still records it as the session's lasting failure.
  if (digest.size() != 32 && digest.size() != 48 && digest.size() != 64) {
    return std::unexpected(failure(TokenWorkerError(TokenWorkerError::DigestLengthMismatch{"digest length"})));
  }
  auto sent = proto3_send(s.writer_ptr(), Proto3Request{Proto3Request::SignDigest{id, digest}});
  if (!sent) return std::unexpected(std::move(sent.error()));
  // Moves on once the request is written, so the first signature has id 1 and the next one id 2.
  s.last_id = id;
  auto reply = proto3_receive(s.replies, s.guard.get(), s.timeouts.sign);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto* sig = std::get_if<Proto3Reply::Signature>(&reply->value)) {
    // The id ties the signature to this digest. One with another id belongs to some other request
    // and must not be handed out, so the child is killed.
    if (sig->id == id) return std::move(sig->signature);
    s.kill();
    return std::unexpected(failure(lost(pkcs11::SealrunnerLostReason::Protocol)));
  }
  return std::unexpected(failure_from_reply(*reply, s));
}

// Flags, or none for FlagsUnreadable.
std::expected<std::optional<std::uint64_t>, Proto3Failure> proto3_flags_exchange(Proto3Session& s) {
  auto sent = proto3_send(s.writer_ptr(), Proto3Request{Proto3Request::GetTokenFlags{}});
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto reply = proto3_receive(s.replies, s.guard.get(), s.timeouts.token_flags);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (const auto* v = reply->get_if<Proto3Reply::FlagsValue>()) return std::optional<std::uint64_t>(v->flags);
  // This one error leaves the session usable, so it becomes an empty success instead of a failure;
  // the other errors go through failure_from_reply.
  if (const auto* e = reply->get_if<Proto3Reply::Error>(); e && e->code == pkcs11::Proto3ErrorCode::FlagsUnreadable) {
    return std::optional<std::uint64_t>();
  }
  return std::unexpected(failure_from_reply(*reply, s));
}

// The orderly end: request, reply, close of the input, then the wait for the exit. If the request
// cannot be sent, the wait for a reply is skipped but the rest still happens.
void proto3_end_exchange(SessionPtr s) {
  if (proto3_send(s->writer_ptr(), Proto3Request{Proto3Request::End{}})) {
    (void)s->replies.recv_for(s->timeouts.end_reply);  // whatever comes is not looked at
  }
  s->writer.reset();
  if (s->guard) {
    if (!s->guard->wait_until(s->timeouts.end_exit)) s->guard->terminate_and_reap();
    // With the guard gone, the session's destructor has nothing left to reap and starts no second
    // wait.
    s->guard.reset();
  }
}

// Runs `body` on a plain thread of its own; when no thread can be started, it
// runs `refused` here instead.
template <class Body, class Refused>
void run_on_thread(Body body, Refused refused) {
  // Shared, so that the body outlives a failed thread start: the lambda's copy is lost then, and
  // `refused` still needs the job's PIN, session and callback.
  auto job = std::make_shared<Body>(std::move(body));
  try {
    std::thread([job] {
      (*job)();
      // Detached, so possibly still ending at process exit: release OpenSSL's per-thread state here.
      OPENSSL_thread_stop();
    }).detach();
  } catch (const std::system_error&) {
    // Runs on the caller's thread, so `done` is then called before run_on_thread returns.
    refused(*job);
  }
}

}  // namespace

// Shared by the client and its running job, so the client may be destroyed while a job is still
// working. The mutex guards `state` and `last_error_flags`; the other fields are set in the
// constructor and read without the lock afterwards.
struct Proto3Client::Core {
  struct NotStarted {};
  // Here while the session is idle. During an operation the job owns the session and the state
  // reads Failed.
  struct Live {
    SessionPtr session;
  };
  struct Failed {
    TokenWorkerError error;
  };
  struct Ended {};

  mutable std::mutex m;
  // Replaced by a later failure that carries flags, and kept through failures that carry none.
  std::optional<std::uint64_t> last_error_flags;
  std::variant<NotStarted, Live, Failed, Ended> state = NotStarted{};
  Proto3Timeouts timeouts;
  pkcs11::CertInfo cert;
  child::ProgramLocator sealrunner;
  bool confirm_final_try = false;

  // Under the lock: remembers the failure for good and hands back a copy.
  TokenWorkerError record_failure(Proto3Failure f) {
    if (f.flags) last_error_flags = f.flags;
    // The caller's version is made before the error is moved into the state, which keeps the
    // original.
    TokenWorkerError copy = proto3_error_copy(f.error);
    state = Failed{std::move(f.error)};
    return copy;
  }

  // Under the lock: takes the live session out, or gives the error to report.
  std::expected<SessionPtr, TokenWorkerError> take_live_session() {
    if (auto* live = std::get_if<Live>(&state)) {
      SessionPtr s = std::move(live->session);
      // A placeholder for the time the job holds the session: a second call meanwhile gets Exited
      // instead of sharing the pipe. The job overwrites it with Live or with the real failure.
      state = Failed{lost(pkcs11::SealrunnerLostReason::Exited)};
      return s;
    }
    if (const auto* failed = std::get_if<Failed>(&state)) return std::unexpected(proto3_error_copy(failed->error));
    // Not logged in yet, or already ended: reported as a protocol error, with the state left
    // unchanged.
    return std::unexpected(lost(pkcs11::SealrunnerLostReason::Protocol));
  }
};

TokenWorkerError proto3_error_copy(const TokenWorkerError& error) {
  // The session cannot tell its caller more about these than that the signing service is gone.
  if (error.is<TokenWorkerError::ModuleLoadFailed>() || error.is<TokenWorkerError::Session>()) return dead();
  return error;
}

// Only stores its arguments; the child is started by login. The worker is held by reference and
// must still exist when login is called.
Proto3Client::Proto3Client(TokenWorker& worker, pkcs11::CertInfo cert, bool confirm_final_try,
                           Proto3Timeouts timeouts, child::ProgramLocator sealrunner)
    : worker_(worker), core_(std::make_shared<Core>()) {
  core_->timeouts = timeouts;
  core_->cert = std::move(cert);
  core_->sealrunner = std::move(sealrunner);
  core_->confirm_final_try = confirm_final_try;
}

// Gives up the client's share of Core. With no job running, a live session is dropped here;
// otherwise the job finishes first and the session goes with its share.
Proto3Client::~Proto3Client() = default;

std::optional<std::uint64_t> Proto3Client::last_error_flags() const {
  std::lock_guard lock(core_->m);
  return core_->last_error_flags;
}

// Works once, from NotStarted. After a failure it repeats that failure, and while live or after
// end it gives a protocol error. In these cases `done` runs at once on the calling thread.
void Proto3Client::login(SecretBytes pin, Done<void> done) {
  {
    std::unique_lock lock(core_->m);
    if (const auto* failed = std::get_if<Core::Failed>(&core_->state)) {
      auto copy = proto3_error_copy(failed->error);
      // The mutex is not recursive, so it is released before `done` runs: the callback may call
      // this client again, for example for last_error_flags.
      lock.unlock();
      pin.wipe();
      return done(std::unexpected(std::move(copy)));
    }
    if (!std::holds_alternative<Core::NotStarted>(core_->state)) {
      lock.unlock();
      pin.wipe();
      return done(std::unexpected(lost(pkcs11::SealrunnerLostReason::Protocol)));
    }
    // Claims the login before the thread starts, so a second login or an early sign fails instead
    // of starting another child. Success replaces it with Live.
    core_->state = Core::Failed{lost(pkcs11::SealrunnerLostReason::Exited)};
  }
  // Taken on the calling thread, so the job needs neither the client nor its reference to the
  // worker.
  TokenSender sender = token_worker_sender(worker_);

  struct Job {
    std::shared_ptr<Core> core;
    TokenSender sender;
    SecretBytes pin;
    Done<void> done;
    void operator()() {
      WorkerResult<void> result;
      try {
        result = run();
      } catch (const std::exception& e) {
        logging::error(kTarget, "proto3 login failed internally: {}", e.what());
        std::lock_guard lock(core->m);
        // An exception must still leave a recorded failure and a result, or the caller would wait
        // for a `done` that never comes.
        result = std::unexpected(core->record_failure(failure(dead())));
      }
      // Outside the try and without the lock: an exception from the callback is not taken for a
      // login failure, and `done` is not called twice.
      done(std::move(result));
    }
    WorkerResult<void> run() {
      // Opening: the worker resolves the target, then the child is started.
      auto target = token_worker_resolve_request(sender, core->cert).wait();
      if (!target) {
        std::lock_guard lock(core->m);
        return std::unexpected(core->record_failure(failure(std::move(target.error()))));
      }
      // The LoginOk reply counts key kinds one higher than the enum does: an enum value of 1 is
      // expected as 2.
      const auto expected_kind = static_cast<std::uint8_t>(static_cast<std::uint8_t>(target->key_kind) + 1);
      auto spawned = sealrunner_spawn(*target, core->sealrunner);
      if (!spawned) {
        std::lock_guard lock(core->m);
        return std::unexpected(core->record_failure(failure(std::move(spawned.error()))));
      }
      // Runs without the lock, since it can take minutes; last_error_flags and refused calls are
      // not held up meanwhile.
      auto session = proto3_login(std::move(pin), core->timeouts, std::move(*spawned), expected_kind,
                                  core->confirm_final_try);
      std::lock_guard lock(core->m);
      if (!session) return std::unexpected(core->record_failure(std::move(session.error())));
      core->state = Core::Live{std::move(*session)};
      return {};
    }
  };
  run_on_thread(Job{core_, std::move(sender), std::move(pin), std::move(done)}, [](Job& job) {
    // The job never ran, so the PIN is still in it and is wiped here before the failure is
    // reported.
    job.pin.wipe();
    TokenWorkerError copy = dead();
    {
      std::lock_guard lock(job.core->m);
      copy = job.core->record_failure(failure(dead()));
    }
    job.done(std::unexpected(std::move(copy)));
  });
}

// The session leaves Core for the length of the exchange. Without a live session `done` gets the
// error at once on the calling thread.
void Proto3Client::sign(std::vector<std::uint8_t> digest, Done<std::vector<std::uint8_t>> done) {
  std::expected<SessionPtr, TokenWorkerError> taken;
  {
    std::lock_guard lock(core_->m);
    taken = core_->take_live_session();
  }
  if (!taken) return done(std::unexpected(std::move(taken.error())));

  struct Job {
    std::shared_ptr<Core> core;
    SessionPtr session;
    std::vector<std::uint8_t> digest;
    Done<std::vector<std::uint8_t>> done;
    void operator()() {
      WorkerResult<std::vector<std::uint8_t>> result;
      // Carries a failed session out of the locked block, because its destructor may wait for the
      // child when no reaping thread can be started.
      SessionPtr dropped;
      try {
        auto r = proto3_sign_exchange(*session, digest);
        std::lock_guard lock(core->m);
        if (r) {
          // Put back before `done` runs, so the callback can ask for the next signature straight
          // away.
          core->state = Core::Live{std::move(session)};
          result = std::move(*r);
        } else {
          result = std::unexpected(core->record_failure(std::move(r.error())));
          dropped = std::move(session);
        }
      } catch (const std::exception& e) {
        logging::error(kTarget, "proto3 sign failed internally: {}", e.what());
        std::lock_guard lock(core->m);
        result = std::unexpected(core->record_failure(failure(dead())));
        dropped = std::move(session);
      }
      // Closes the child's input before the caller hears of the failure.
      dropped.reset();
      done(std::move(result));
    }
  };
  run_on_thread(Job{core_, std::move(*taken), std::move(digest), std::move(done)}, [](Job& job) {
    TokenWorkerError copy = dead();
    {
      std::lock_guard lock(job.core->m);
      copy = job.core->record_failure(failure(dead()));
    }
    // The session is whole but was not used; it is given up, because a failure has been recorded.
    job.session.reset();
    job.done(std::unexpected(std::move(copy)));
  });
}

// Follows the same path as sign, with one more outcome: an unreadable flag word is an error for
// the caller but keeps the session live.
void Proto3Client::token_flags(Done<std::uint64_t> done) {
  std::expected<SessionPtr, TokenWorkerError> taken;
  {
    std::lock_guard lock(core_->m);
    taken = core_->take_live_session();
  }
  if (!taken) return done(std::unexpected(std::move(taken.error())));

  struct Job {
    std::shared_ptr<Core> core;
    SessionPtr session;
    Done<std::uint64_t> done;
    void operator()() {
      WorkerResult<std::uint64_t> result;
      SessionPtr dropped;
      try {
        auto r = proto3_flags_exchange(*session);
        std::lock_guard lock(core->m);
        if (r) {
          // Restored before looking at the value, because both outcomes below leave the session in
          // use.
          core->state = Core::Live{std::move(session)};
          // An unreadable flag word keeps the session usable and is not remembered.
          if (*r) {
            result = **r;
          } else {
            result = std::unexpected(TokenWorkerError(TokenWorkerError::TokenInfoUnreadable{}));
          }
        } else {
          result = std::unexpected(core->record_failure(std::move(r.error())));
          dropped = std::move(session);
        }
      } catch (const std::exception& e) {
        logging::error(kTarget, "proto3 token flags failed internally: {}", e.what());
        std::lock_guard lock(core->m);
        result = std::unexpected(core->record_failure(failure(dead())));
        dropped = std::move(session);
      }
      dropped.reset();
      done(std::move(result));
    }
  };
  run_on_thread(Job{core_, std::move(*taken), std::move(done)}, [](Job& job) {
    TokenWorkerError copy = dead();
    {
      std::lock_guard lock(job.core->m);
      copy = job.core->record_failure(failure(dead()));
    }
    job.session.reset();
    job.done(std::unexpected(std::move(copy)));
  });
}

void Proto3Client::end(std::move_only_function<void()> done) {
  SessionPtr session;
  {
    std::lock_guard lock(core_->m);
    // Moved out whole, so the session can be ended after the lock is released. From NotStarted the
    // state also becomes Ended, and a later login is refused.
    auto old = std::move(core_->state);
    core_->state = Core::Ended{};
    if (auto* live = std::get_if<Core::Live>(&old)) {
      session = std::move(live->session);
    } else if (std::holds_alternative<Core::Failed>(old)) {
      core_->state = std::move(old);  // a failed client stays failed
    }
  }
  // Nothing to close: `done` runs here, on the calling thread.
  if (!session) return done();

  struct Job {
    SessionPtr session;
    std::move_only_function<void()> done;
    void operator()() {
      try {
        proto3_end_exchange(std::move(session));
      } catch (const std::exception& e) {
        // Logged and not passed on, since end has no way to report a failure; `done` is still
        // called.
        logging::error(kTarget, "proto3 end failed internally: {}", e.what());
      }
      done();
    }
  };
  run_on_thread(Job{std::move(session), std::move(done)}, [](Job& job) {
    // Without a thread there is no End request: dropping the session closes the input and leaves
    // the child end_exit to go.
    job.session.reset();
    job.done();
  });
}

// The promise lives on this stack frame, and the callback refers to it. That holds because get()
// does not return before the callback has set the value, and it needs `done` to be called exactly
// once.
WorkerResult<void> proto3_login_wait(Proto3Signer& signer, SecretBytes pin) {
  std::promise<WorkerResult<void>> p;
  auto f = p.get_future();
  signer.login(std::move(pin), [&p](WorkerResult<void> r) { p.set_value(std::move(r)); });
  return f.get();
}

WorkerResult<std::vector<std::uint8_t>> proto3_sign_wait(Proto3Signer& signer, std::vector<std::uint8_t> digest) {
  std::promise<WorkerResult<std::vector<std::uint8_t>>> p;
  auto f = p.get_future();
  signer.sign(std::move(digest), [&p](WorkerResult<std::vector<std::uint8_t>> r) { p.set_value(std::move(r)); });
  return f.get();
}

WorkerResult<std::uint64_t> proto3_token_flags_wait(Proto3Signer& signer) {
  std::promise<WorkerResult<std::uint64_t>> p;
  auto f = p.get_future();
  signer.token_flags([&p](WorkerResult<std::uint64_t> r) { p.set_value(std::move(r)); });
  return f.get();
}

void proto3_end_wait(Proto3Signer& signer) {
  std::promise<void> p;
  auto f = p.get_future();
  signer.end([&p] { p.set_value(); });
  f.get();
}

}  // namespace dravik_qes_core::worker
