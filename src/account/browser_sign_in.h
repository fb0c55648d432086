#pragma once

#include "account/cloud.h"

#include <chrono>
#include <string>
#include <variant>

namespace tovrenic::account {

inline constexpr std::chrono::seconds kCallbackWaitLimit { 600 };
inline constexpr std::chrono::milliseconds kCallbackPause { 120 };

// Base64url (no padding) of that many random bytes; throws "Could not start signing in (no randomness)".
std::string random_token(size_t byte_count);
// Base64url (no padding) of the SHA-256 of the verifier's text.
std::string code_challenge(const std::string& verifier);

// The web app's desktop sign-in page with the listener's port, the state, the challenge and the
// device label, form-encoded.
std::string sign_in_address(const std::string& site, uint16_t port, const std::string& state,
    const std::string& challenge, const std::string& device);

std::string_view signed_in_page();
std::string_view refused_page();

struct CallbackCode {
    std::string code;
};
struct CallbackFailure {
    std::string text;
};
using CallbackResult = std::variant<CallbackCode, CallbackFailure>;

// The code of the first request line "GET /callback?code=...&state=..." whose state is the
// expected one and whose code is well formed; nothing for anything else.
std::optional<std::string> accepted_callback_code(std::string_view request, const std::string& expected_state);

// Whether the request's Host header names the listener itself ("127.0.0.1:<port>" or
// "localhost:<port>"): a page of another site that reached the port through a name of its own
// does not.
bool callback_host_allowed(std::string_view request, uint16_t port);

// Accepts connections on the non-blocking loopback listener until the browser comes back with
// the expected state, the attempt is superseded, or ten minutes pass. Connections are read side by
// side, each closed when it has not sent its request within five seconds. Closes the listener.
CallbackResult wait_for_sign_in_callback(
    Cloud& cloud, int listener, const std::string& expected_state, uint64_t attempt);

// The sign-in command: the sign-in window, or the default browser with a loopback listener whose
// completion runs on a thread the sign-in runner owns. The listener runs before the browser is
// asked for, and the browser is never waited for: kSignInWaitingEvent carries the address to
// open (`browserFailure` null), and again with the sentence when the browser could not be started.
// Throws AppError.
void sign_in(Cloud& cloud);

// Stops the browser sign-in that is waiting, silently.
void cancel_sign_in(Cloud& cloud);

// Exchanges the code for the session token and announces the outcome; runs after the listener.
void finish_sign_in(Cloud& cloud, const CallbackResult& callback, const std::string& verifier, const std::string& site,
    uint64_t attempt);

}
