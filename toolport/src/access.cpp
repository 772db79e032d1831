/*
 * Limits tool calls with a token bucket and a count of running calls, both guarded by one mutex,
 * and provides an Access that accepts a single bearer token.
 */
#include <toolport/access.hpp>
#include <toolport/hub.hpp>

#include <algorithm>
#include <cmath>

namespace toolport {

CallLimits::CallLimits(std::optional<Rate> rate, std::optional<std::size_t> concurrency,
                       std::chrono::seconds queue_wait)
    : rate_(rate), tokens_(rate ? rate->burst : 0), concurrency_(concurrency), queue_wait_(queue_wait) {}

// Refills the bucket by elapsed seconds times per_minute/60, capped at burst. None means the call
// may go; otherwise it returns the whole seconds to wait, at least 1. For example, at 30 per
// minute (0.5 a second) with 0.2 tokens left, the wait is ceil(0.8 / 0.5) = 2.
std::optional<std::int64_t> CallLimits::take() {
    if (!rate_) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    const double per_second = rate_->per_minute / 60.0;
    const double elapsed = std::chrono::duration<double>(now - filled_).count();
    tokens_ = std::min(rate_->burst, tokens_ + elapsed * per_second);
    filled_ = now;
    if (tokens_ >= 1.0) {
        tokens_ -= 1.0;
        return std::nullopt;
    }
    // A zero rate never refills, so a fixed 60 seconds is answered instead of dividing by zero.
    if (per_second <= 0) return std::int64_t{60};
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((1.0 - tokens_) / per_second)));
}

bool CallLimits::enter() {
    std::lock_guard lock(mutex_);
    // No concurrency value means no bound. Each true return must later be matched by leave().
    if (concurrency_ && running_ >= *concurrency_) return false;
    ++running_;
    return true;
}

void CallLimits::leave() {
    std::lock_guard lock(mutex_);
    // An unmatched leave() cannot take the count below zero.
    if (running_ > 0) --running_;
}

namespace {

class SingleToken final : public Access {
public:
    explicit SingleToken(std::string token) : token_(std::move(token)) {}
    std::optional<PrincipalPtr> find(std::optional<std::string_view> authorization) const override {
        if (!check(authorization, token_)) return std::nullopt;
        // A match yields a null principal, which the hub treats as one that sees every tool and
        // the whole catalogue.
        return PrincipalPtr();
    }
    expected<PrincipalPtr, std::string> narrowed(PrincipalPtr principal, const Narrowing&) const override {
        return principal;
    }

private:
    std::string token_;
};

}  // namespace

std::shared_ptr<const Access> single_token(std::string token) { return std::make_shared<SingleToken>(std::move(token)); }

}  // namespace toolport
