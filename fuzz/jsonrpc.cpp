// Toolport::handle on any parsed message, with no session, a live one or the
// input's own session id.
#include <cstdlib>

#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned selector = data[0] % 3;
    std::string_view text = fuzz::bytes(data + 1, size - 1);
    std::optional<std::string> session;
    if (selector == 1) session = fuzz::live_session();
    if (selector == 2) {
        const auto cut = text.find('\n');
        session = std::string(text.substr(0, cut));
        text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    }
    auto message = fuzz::json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded()) return 0;
    auto outcome = fuzz::run(fuzz::hub().handle(std::move(message), std::move(session)));
    // Every reply must serialise.
    if (auto* reply = std::get_if<toolport::Reply>(&outcome)) {
        if (toolport::dump(reply->body).empty()) std::abort();
        if (reply->new_session) fuzz::hub().close_session(*reply->new_session);
    }
    return 0;
}
