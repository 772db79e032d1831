// An executor that makes a call's child watch current while it runs the
// call's code: everything the call awaits completes through its executor, so
// the watch is current wherever the call's code resumes, on whichever strand.
#pragma once

#include <toolport/children.hpp>

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace toolport {

// Makes `watch` current on this thread for its lifetime, then restores the one before.
class WatchScope {
public:
    explicit WatchScope(ChildWatch* watch);
    ~WatchScope();
    WatchScope(const WatchScope&) = delete;
    WatchScope& operator=(const WatchScope&) = delete;

private:
    ChildWatch* before_;
};

template <class Inner>
class WatchedExecutor {
public:
    WatchedExecutor(Inner inner, std::shared_ptr<ChildWatch> watch) noexcept
        : inner_(std::move(inner)), watch_(std::move(watch)) {}

    template <class F>
    void execute(F f) const {
        inner_.execute([watch = watch_, f = std::move(f)]() mutable {
            WatchScope scope(watch.get());
            std::move(f)();
        });
    }

    template <class Property>
    auto query(const Property& property) const -> decltype(asio::query(std::declval<const Inner&>(), property)) {
        return asio::query(inner_, property);
    }
    template <class Property>
    auto require(const Property& property) const
        -> WatchedExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), property))>> {
        return {asio::require(inner_, property), watch_};
    }
    template <class Property>
    auto prefer(const Property& property) const
        -> WatchedExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), property))>> {
        return {asio::prefer(inner_, property), watch_};
    }

    friend bool operator==(const WatchedExecutor& a, const WatchedExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.watch_ == b.watch_;
    }
    friend bool operator!=(const WatchedExecutor& a, const WatchedExecutor& b) noexcept { return !(a == b); }

private:
    template <class>
    friend class WatchedExecutor;
    Inner inner_;
    std::shared_ptr<ChildWatch> watch_;
};

}  // namespace toolport
