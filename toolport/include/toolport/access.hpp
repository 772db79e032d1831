// Who sends a request: found once, by the gate, from the request's bearer
// token, and carried with the request. The tool listing, the call gate and
// the call limits read it from there; a tool never sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <toolport/expected.hpp>

namespace toolport {

// The limits on one token's tool calls: a token bucket (the rate) and a cap
// on the calls running at once. Shared by every request of the token.
class CallLimits {
public:
    struct Rate {
        double per_minute;
        double burst;
    };
    // `queue_wait`: how long a call waits for a place before it is refused.
    CallLimits(std::optional<Rate> rate, std::optional<std::size_t> concurrency,
               std::chrono::seconds queue_wait = std::chrono::seconds(10));

    // Takes one call from the bucket; when it is empty, the whole seconds
    // until the next call may be taken, and nothing is taken.
    std::optional<std::int64_t> take();
    // Takes a place among the running calls; false when every place is taken.
    bool enter();
    void leave();
    std::chrono::seconds queue_wait() const { return queue_wait_; }

private:
    using Clock = std::chrono::steady_clock;
    std::mutex mutex_;
    std::optional<Rate> rate_;
    double tokens_ = 0;
    Clock::time_point filled_ = Clock::now();
    std::optional<std::size_t> concurrency_;
    std::size_t running_ = 0;
    std::chrono::seconds queue_wait_;
};

// The JSON-RPC code of a call refused by its token's limits (HTTP 429): in
// the implementation's own range, outside the -32020..-32099 that the
// protocol revision keeps for itself.
inline constexpr int call_limited = -32000;

struct Principal {
    std::string label;
    // The tools it may see and call, by name; none: every tool there is.
    std::optional<std::set<std::string, std::less<>>> tools;
    std::shared_ptr<CallLimits> limits;  // none: no limit

    bool sees(std::string_view tool) const { return !tools || tools->contains(tool); }
};
// A null principal is the full-power one without limits (no token file).
using PrincipalPtr = std::shared_ptr<const Principal>;

// The label of the master token, and of every request without a token file.
inline constexpr std::string_view operator_label = "operator";
// The label a request is known by wherever it is recorded or counted (the
// audit log, the metrics, the owner of a task): the one place that says it.
inline std::string_view label_of(const PrincipalPtr& who) { return who ? std::string_view(who->label) : operator_label; }

// The request headers that narrow a token's tools for one request. They
// never widen: what they name is intersected with what the token allows.
struct Narrowing {
    std::optional<std::string_view> toolsets;   // X-Velmora-Toolsets
    std::optional<std::string_view> read_only;  // X-Velmora-Read-Only
};

// The bearer tokens the server accepts and what each may do.
class Access {
public:
    virtual ~Access() = default;
    // The principal of the token presented in an Authorization header value
    // ("Bearer <token>"); none: refused (401). Compared in constant time.
    virtual std::optional<PrincipalPtr> find(std::optional<std::string_view> authorization) const = 0;
    // The principal narrowed by the request's headers; the failure names
    // what is wrong with them (a 400).
    virtual expected<PrincipalPtr, std::string> narrowed(PrincipalPtr principal, const Narrowing& narrowing) const = 0;
};

// True when every byte of a header value is a tab or printable ASCII.
bool header_safe(std::string_view value);
// Compares in time that depends on the lengths only, never on the bytes.
bool constant_time_eq(std::string_view a, std::string_view b);

// One token with every tool and no limit: the server's master token alone.
std::shared_ptr<const Access> single_token(std::string token);

}  // namespace toolport
