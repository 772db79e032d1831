// The modern era's side of the endpoint: which requests belong to it, and the
// checks a modern request passes before it is dispatched.
#include <toolport/base64.hpp>
#include <toolport/hub.hpp>

#include "tasks.hpp"

#include <algorithm>

namespace toolport {

namespace {

// Both keys are looked up inside params._meta; meta_refusal requires the version key to hold a
// string and the capabilities key to hold an object.
constexpr std::string_view version_key = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view capabilities_key = "io.modelcontextprotocol/clientCapabilities";

// The last legacy revision: this server does not answer "initialize" with it,
// but a legacy client may still name it.
constexpr std::string_view last_legacy_version = "2025-11-25";

// The version the message's params._meta declares, when it declares one.
const json* meta_version(const json& message) {
    // Each step tolerates a missing member, so a message without params or _meta yields null,
    // which modern_era treats as no declaration at all.
    const json* params = member(message, "params");
    const json* meta = params ? member(*params, "_meta") : nullptr;
    return meta ? member(*meta, version_key) : nullptr;
}

// Pairs an HTTP status with a modern-shaped error body; data left null is omitted from the error
// by modern_error.
Refusal refusal(unsigned status, const json& id, int code, std::string message, json data = nullptr) {
    return {status, modern_error(id, code, message, std::move(data))};
}

// Every header disagreement shares status 400 and code -32020; only the text after the prefix
// differs.
Refusal header_mismatch(const json& id, std::string what) {
    return refusal(400, id, -32020, "header mismatch: " + what);
}

// The Mcp-Name value as the body would hold it, or why it cannot be read: a
// value outside plain ASCII travels as "=?base64?...?=", never raw.
expected<std::string, std::string> header_value(std::string_view raw) {
    // A value counts as encoded only when it starts with the opener, ends with the closer and is
    // long enough to hold both; "=?base64?=" has 10 characters, under 9 + 2 = 11, so it is taken
    // literally.
    static constexpr std::string_view open = "=?base64?", close = "?=";
    if (raw.size() < open.size() + close.size() || !raw.starts_with(open) || !raw.ends_with(close)) {
        // In the plain form any byte at or above 0x80 is refused, so a raw UTF-8 name is never
        // compared with the body.
        if (std::ranges::any_of(raw, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            return unexpected(std::string("Mcp-Name header holds bytes outside ASCII; such a name travels as "
                                          "=?base64?...?="));
        }
        return std::string(raw);
    }
    // Only the text between the markers is decoded: for a 15-character value the middle starts at
    // offset 9 and spans 15 - 9 - 2 = 4 characters.
    auto decoded = base64_decode(raw.substr(open.size(), raw.size() - open.size() - close.size()));
    if (!decoded) return unexpected(std::string("Mcp-Name header holds malformed base64"));
    return std::move(*decoded);
}

// The body member the Mcp-Name header mirrors, for the methods that have one.
std::optional<std::string_view> named_member(std::string_view method) {
    // Methods not listed here have no mirrored member, so name_refusal skips the Mcp-Name check
    // for them.
    if (method == "tools/call" || method == "prompts/get") return "name";
    if (method == "resources/read") return "uri";
    if (method == "tasks/get" || method == "tasks/update" || method == "tasks/cancel") return "taskId";
    return std::nullopt;
}

// Checks run in order and the first failure wins, each as -32602; modern_refusal relies on this
// having established a string version before it reads it with get_ref.
std::optional<Refusal> meta_refusal(const RequestFields& fields, const json& id) {
    const json* meta = member(fields.params, "_meta");
    if (!meta || !meta->is_object()) return refusal(400, id, -32602, "invalid params: params._meta is required");
    const json* version = member(*meta, version_key);
    if (!version || !version->is_string()) {
        return refusal(400, id, -32602, "invalid params: _meta lacks " + std::string(version_key) + " (a string)");
    }
    const json* capabilities = member(*meta, capabilities_key);
    if (!capabilities || !capabilities->is_object()) {
        return refusal(400, id, -32602,
                       "invalid params: _meta lacks " + std::string(capabilities_key) + " (an object)");
    }
    return std::nullopt;
}

// A missing header is accepted only when str finds no body value either; a header with no body
// value fails as a mismatch that quotes an empty body value.
std::optional<Refusal> name_refusal(const RequestFields& fields, const RequestHeaders& headers, const json& id) {
    const auto key = named_member(fields.method);
    if (!key) return std::nullopt;
    const std::optional<std::string> body = str(fields.params, *key);
    if (!headers.name) {
        if (!body) return std::nullopt;
        return header_mismatch(id, "Mcp-Name header is missing");
    }
    const auto value = header_value(*headers.name);
    if (!value) return header_mismatch(id, value.error());
    // The decoded value is compared, but the message quotes the raw header, so an encoded name
    // appears in its =?base64?...?= form.
    if (!body || *value != *body) {
        return header_mismatch(id, "Mcp-Name header '" + std::string(*headers.name) + "' does not match params." +
                                       std::string(*key) + " '" + body.value_or("") + "'");
    }
    return std::nullopt;
}

}  // namespace

// Walks _meta, the client capabilities, extensions and the tasks_extension key; any missing step
// yields false, and the entry must be an object, not merely present.
bool declares_tasks(const json& params) {
    const json* meta = member(params, "_meta");
    const json* capabilities = meta ? member(*meta, capabilities_key) : nullptr;
    const json* extensions = capabilities ? member(*capabilities, "extensions") : nullptr;
    const json* tasks = extensions ? member(*extensions, tasks_extension) : nullptr;
    return tasks && tasks->is_object();
}

// Any version outside the legacy list and other than last_legacy_version counts as modern, unknown
// strings included; modern_refusal later rejects all but modern_version with -32022.
bool modern_declared(std::string_view version) {
    return version != last_legacy_version && std::ranges::find(legacy_versions, version) == legacy_versions.end();
}

// A session header makes the request legacy whatever the version header says, and so does a
// missing version header.
bool modern_era(const RequestHeaders& headers) {
    return !headers.session && headers.protocol_version && modern_declared(*headers.protocol_version);
}

// A modern version in the body's _meta decides for modern even when a session header is present; a
// legacy one there does not decide legacy but falls through to the header test.
bool modern_era(const json& message, const RequestHeaders& headers) {
    if (const json* version = meta_version(message)) {
        // A declared version that is not even text is no legacy one either.
        if (!version->is_string() || modern_declared(version->get_ref<const std::string&>())) return true;
    }
    // "initialize" without a modern _meta opens the legacy era, whatever the header says.
    return modern_era(headers) && !(message.is_object() && message.value("method", json()) == "initialize");
}

// modern_version comes first, then the legacy versions in their listed order; this is the
// supported list sent with -32022.
json supported_versions() {
    json versions = json::array({modern_version});
    for (std::string_view version : legacy_versions) versions.push_back(version);
    return versions;
}

// With id empty the reply has no id member at all rather than an id of null.
json modern_error(const std::optional<json>& id, int code, std::string_view message, json data) {
    json error = {{"code", code}, {"message", message}};
    if (!data.is_null()) error["data"] = std::move(data);
    json reply = {{"error", std::move(error)}, {"jsonrpc", "2.0"}};
    if (id) reply["id"] = *id;
    return reply;
}

// Checks run as id, repeated headers, _meta, version header, supported version, method header,
// then name header; the first failure is returned.
std::optional<Refusal> modern_refusal(const RequestFields& fields, const RequestHeaders& headers) {
    // A missing id becomes null here and is refused as neither string nor number, and that refusal
    // carries no id.
    const json& id = fields.id.value_or(nullptr);
    if (!id.is_string() && !id.is_number()) {
        return Refusal{400, modern_error(std::nullopt, -32600, "invalid request: id must be a string or a number")};
    }
    if (!headers.repeated.empty()) return header_mismatch(id, std::string(headers.repeated) + " header is repeated");
    if (auto refused = meta_refusal(fields, id)) return refused;
    // meta_refusal has just established that this member exists and is a string, so get_ref cannot
    // throw here.
    const std::string& version = fields.params["_meta"][version_key].get_ref<const std::string&>();
    if (!headers.protocol_version) return header_mismatch(id, "MCP-Protocol-Version header is missing");
    if (*headers.protocol_version != version) {
        return header_mismatch(id, "MCP-Protocol-Version header '" + std::string(*headers.protocol_version) +
                                       "' does not match _meta " + std::string(version_key) + " '" + version + "'");
    }
    // Reached only once header and body agree, so a client consistently naming an unsupported
    // version gets -32022 with the supported list rather than a mismatch.
    if (version != modern_version) {
        return refusal(400, id, -32022, "unsupported protocol version '" + version + "'",
                       {{"requested", version}, {"supported", supported_versions()}});
    }
    if (!headers.method) return header_mismatch(id, "Mcp-Method header is missing");
    if (*headers.method != fields.method) {
        return header_mismatch(id, "Mcp-Method header '" + std::string(*headers.method) +
                                       "' does not match method '" + fields.method + "'");
    }
    return name_refusal(fields, headers, id);
}

json listen_acknowledgement(const json& id) {
    // No list of this server ever changes, so it agrees to send nothing.
    return {{"jsonrpc", "2.0"},
            {"method", "notifications/subscriptions/acknowledged"},
            {"params",
             {{"_meta", {{"io.modelcontextprotocol/subscriptionId", id}}}, {"notifications", json::object()}}}};
}

// The server's meta is copied, so adding the subscription id leaves the caller's object unchanged;
// the request id doubles as the subscription id.
json listen_result(const json& id, const json& meta) {
    json result_meta = meta;
    result_meta["io.modelcontextprotocol/subscriptionId"] = id;
    return rpc_result(id, {{"_meta", std::move(result_meta)}, {"resultType", "complete"}});
}

}  // namespace toolport
