#include <toolport/hub.hpp>

#include "uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace toolport {

std::string random_uuid() {
    // The generator is not thread-safe: one per thread.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

namespace {

// The name cut to max_client_name bytes without splitting a UTF-8 sequence,
// as a copy of its own size: cutting the given string would keep all of its
// memory for the life of the session.
std::string bounded_name(std::string_view client) {
    std::size_t end = std::min(client.size(), max_client_name);
    if (end < client.size()) {
        while (end > 0 && (static_cast<unsigned char>(client[end]) & 0xC0) == 0x80) --end;
    }
    return std::string(client.substr(0, end));
}

bool expired(const Session& session, std::chrono::steady_clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - session.last_seen) >= idle_limit;
}

}  // namespace

// Called with the lock held.
void Toolport::drop_oldest() {
    sessions_.erase(*by_age_.front());
    by_age_.pop_front();
}

// At the cap the longest-idle session gives way to the new one. A session
// holds nothing but its liveness, and a client whose session is gone gets 404
// and initializes again, as after expiry; refusing new sessions instead would
// lock every new client out for up to the idle limit once the table is full.
std::string Toolport::open_session(std::string client) {
    std::string id = random_uuid();
    Session session{bounded_name(client), {}};
    std::lock_guard lock(mutex_);
    session.last_seen = clock_();
    while (sessions_.size() >= max_sessions) drop_oldest();
    auto it = sessions_.emplace(std::move(id), SessionEntry{std::move(session), {}}).first;
    it->second.age = by_age_.insert(by_age_.end(), &it->first);
    return it->first;
}

bool Toolport::close_session(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    by_age_.erase(it->second.age);
    sessions_.erase(it);
    return true;
}

// The clock is read under the lock, so `by_age_` stays ordered by last_seen
// and expiry stops at the first live session.
bool Toolport::sweep_and_touch(const std::optional<std::string>& id) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    while (!by_age_.empty() && expired(sessions_.at(*by_age_.front()).session, now)) drop_oldest();
    if (!id) return true;
    auto it = sessions_.find(*id);
    if (it == sessions_.end()) return false;
    it->second.session.last_seen = now;
    by_age_.splice(by_age_.end(), by_age_, it->second.age);
    return true;
}

std::size_t Toolport::session_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::optional<Session> Toolport::session(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.session;
}

}  // namespace toolport
