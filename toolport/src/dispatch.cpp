#include <toolport/hub.hpp>

#include "tasks.hpp"
#include "watched_executor.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace toolport {

namespace {

// The bytes a character takes once written in a JSON string: a control byte
// becomes \u00XX, and a byte of invalid UTF-8 becomes U+FFFD.
std::size_t escaped_size(unsigned char c, bool utf8) {
    switch (c) {
        case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': return 2;
        default: return c < 0x20 ? 6 : (c >= 0x80 && !utf8 ? 3 : 1);
    }
}

// The text cut, with a note, where writing it would pass reply_text_cap:
// escaping can make a child's capped output six times larger in the reply.
void bound_escaped(std::string& text) {
    constexpr std::size_t room = reply_text_cap - 256;  // the note's own bytes
    if (text.size() <= room / 6) return;  // fits however it is escaped
    const bool utf8 = valid_utf8(text);
    std::size_t written = 0, end = 0;
    while (end < text.size() && written + escaped_size(static_cast<unsigned char>(text[end]), utf8) <= room) {
        written += escaped_size(static_cast<unsigned char>(text[end]), utf8);
        ++end;
    }
    if (end == text.size()) return;
    while (utf8 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    const std::size_t whole = text.size();
    text.resize(end);
    text += "\n… cut at byte " + std::to_string(end) + " of " + std::to_string(whole) +
            ": escaped for the reply, the text would pass the " + std::to_string(reply_text_cap / (1024 * 1024)) +
            " MiB cap";
}

// Takes the output's texts over rather than copying them: an image or a
// file's text may run to megabytes.
json tool_result(ToolOutput output) {
    bound_escaped(output.text);
    json content = json::array({{{"text", std::move(output.text)}, {"type", "text"}}});
    if (output.image) {
        content.push_back({{"data", std::move(output.image->data)},
                           {"mimeType", std::move(output.image->mime_type)},
                           {"type", "image"}});
    }
    return {{"content", std::move(content)}, {"isError", output.is_error}};
}

// The reply around a result serialised once and kept by the hub: its keys in
// sorted order.
Reply spliced(const json& id, const std::string& result) {
    return Reply{nullptr, std::nullopt, "{\"id\":" + dump(id) + ",\"jsonrpc\":\"2.0\",\"result\":", 200, &result,
                 "}"};
}

}  // namespace

Toolport::Toolport(std::string name, std::string version, std::string instructions, std::vector<Tool> tools,
                   Clock clock)
    : Toolport(std::move(name), std::move(version), std::move(instructions), std::move(tools), {}, {},
               std::move(clock)) {}

Toolport::Toolport(std::string name, std::string version, std::string instructions, std::vector<Tool> tools,
                   std::vector<ToolHints> hints, std::vector<LongTool> long_tools, Clock clock)
    : name_(std::move(name)),
      version_(std::move(version)),
      instructions_(std::move(instructions)),
      tools_(std::move(tools)),
      tasks_(std::make_shared<Tasks>(std::move(long_tools))),
      clock_(std::move(clock)) {
    json listing = {{"tools", json::array()}};
    for (const auto& tool : tools_) {
        listing["tools"].push_back(
            {{"description", tool.description}, {"inputSchema", tool.input_schema}, {"name", tool.name}});
    }
    tools_list_text_ = dump(listing);
    build_modern(hints);
}

json rpc_result(const json& id, json result) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json rpc_error(const json& id, int code, std::string_view message) {
    return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

RequestFields request_fields(const json& message) { return request_fields(json(message)); }

RequestFields request_fields(json&& message) {
    RequestFields fields{"", std::nullopt, nullptr};
    if (!message.is_object()) return fields;
    if (auto method = str(message, "method")) fields.method = *method;
    if (auto it = message.find("id"); it != message.end()) fields.id = std::move(*it);
    if (auto it = message.find("params"); it != message.end()) fields.params = std::move(*it);
    return fields;
}

std::string protocol_version(const json& params) {
    if (auto asked = str(params, "protocolVersion")) {
        for (std::string_view version : legacy_versions) {
            if (*asked == version) return *asked;
        }
    }
    return std::string(legacy_versions.front());
}

json Toolport::initialize(const json& params) {
    return {{"capabilities", {{"tools", json::object()}}},
            {"instructions", instructions_},
            {"protocolVersion", protocol_version(params)},
            {"serverInfo", {{"name", name_}, {"version", version_}}}};
}

const Tool* Toolport::find(std::string_view name, const PrincipalPtr& who) const {
    if (who && !who->sees(name)) return nullptr;  // answered as a tool that does not exist
    for (const auto& tool : tools_) {
        if (tool.name == name) return &tool;
    }
    return nullptr;
}

json Toolport::listing(const Principal& who, bool modern) const {
    json tools = json::array();
    for (std::size_t n = 0; n < tools_.size(); ++n) {
        const Tool& tool = tools_[n];
        if (!who.sees(tool.name)) continue;
        if (modern) tools.push_back(modern_entries_[n]);
        else tools.push_back({{"description", tool.description}, {"inputSchema", tool.input_schema}, {"name", tool.name}});
    }
    return {{"tools", std::move(tools)}};
}

namespace {

// Moves the arguments out of the params: they may run to megabytes.
json call_arguments(json& params) {
    if (params.is_object()) {
        if (auto it = params.find("arguments"); it != params.end()) return std::move(*it);
    }
    return json::object();
}

// The arguments as sent, left in the params (null when absent).
const json& call_arguments_of(const json& params) {
    static const json none;
    if (!params.is_object()) return none;
    auto it = params.find("arguments");
    return it == params.end() ? none : *it;
}

// Awaits a handler; an exception that escapes it becomes a failure output.
asio::awaitable<ToolOutput> guarded_call(const Tool& tool, json arguments) {
    ToolOutput output;
    try {
        output = co_await (*tool.handler)(std::move(arguments));
    } catch (const std::exception& e) {
        output = ToolOutput::failure("tool '" + tool.name + "' failed: " + e.what());
    } catch (...) {
        output = ToolOutput::failure("tool '" + tool.name + "' failed");
    }
    co_return output;
}

// Coroutine bodies below build their values in named locals before co_return:
// GCC 12 mishandles temporaries of aggregate initialisation in co_return.
asio::awaitable<json> call_tool(const Tool& tool, json params) {
    json arguments = call_arguments(params);
    ToolOutput output = co_await guarded_call(tool, std::move(arguments));
    json result = tool_result(std::move(output));
    co_return result;
}

}  // namespace

// The modern era's result also carries its type and the server's identity.
// Its ids are never null, so its unknown-tool error reads as the legacy one.
asio::awaitable<json> Toolport::tools_call(json params, json id, bool modern, PrincipalPtr who) {
    const std::string name = str(params, "name").value_or("");
    const Tool* tool = find(name, who);
    if (!tool) {
        json error = rpc_error(id, -32602, "unknown tool '" + name + "'");
        co_return error;
    }
    json result = co_await call_tool(*tool, std::move(params));
    if (modern) {
        result["_meta"] = result_meta_;
        result["resultType"] = "complete";
    }
    json reply = rpc_result(id, std::move(result));
    co_return reply;
}

std::optional<MessageOutcome> Toolport::settle(const RequestFields& fields, const std::optional<std::string>& session,
                                               const PrincipalPtr& who) {
    if (fields.method == "initialize") {
        json result = initialize(fields.params);
        std::string client = "unknown";
        const auto pointer = json::json_pointer("/clientInfo/name");
        if (fields.params.is_object() && fields.params.contains(pointer) && fields.params.at(pointer).is_string()) {
            client = fields.params.at(pointer).get<std::string>();
        }
        return Reply{rpc_result(fields.id.value_or(nullptr), std::move(result)), open_session(std::move(client))};
    }
    if (!sweep_and_touch(session)) return UnknownSession{};
    if (!fields.id) return Accepted{};
    const json& id = *fields.id;
    const std::string& method = fields.method;
    if (method == "ping") return Reply{rpc_result(id, json::object()), std::nullopt};
    if (method == "tools/list") {
        // The catalogue's text is spliced in rather than copied and written
        // out again: the reply is the whole catalogue. Keys in sorted order.
        if (!who || !who->tools) return spliced(id, tools_list_text_);
        return Reply{rpc_result(id, listing(*who, false)), std::nullopt};
    }
    if (method == "tools/call") return std::nullopt;
    if (method == "prompts/list") return Reply{rpc_result(id, {{"prompts", json::array()}}), std::nullopt};
    if (method == "resources/list") return Reply{rpc_result(id, {{"resources", json::array()}}), std::nullopt};
    return Reply{rpc_error(id, -32601, "method '" + method + "' not found"), std::nullopt};
}

asio::awaitable<MessageOutcome> Toolport::handle(json message, std::optional<std::string> session, PrincipalPtr who) {
    if (message.is_array()) {
        MessageOutcome refused = BatchRefused{};
        co_return refused;
    }
    // The fields are moved out once: a call's arguments may run to megabytes.
    RequestFields fields = request_fields(std::move(message));
    if (std::optional<MessageOutcome> settled = settle(fields, session, who)) co_return std::move(*settled);
    json body = co_await tools_call(std::move(fields.params), std::move(*fields.id), false, std::move(who));
    MessageOutcome outcome = Reply{std::move(body), std::nullopt};
    co_return outcome;
}

// ------------------------------------------------------------- modern era

namespace {

json annotations(const ToolHints& hints) {
    return {{"destructiveHint", hints.destructive},
            {"idempotentHint", hints.idempotent},
            {"openWorldHint", hints.open_world},
            {"readOnlyHint", hints.read_only}};
}

// A constant result as the modern era shows it: with the caching hints and
// the server's identity. The scope is private although every caller sees the
// same listing: the server is guarded by a bearer token, and a public result
// may be served by a shared cache to callers who never presented it.
json cacheable(json result, const json& meta) {
    result["_meta"] = meta;
    result["cacheScope"] = "private";
    result["resultType"] = "complete";
    result["ttlMs"] = listing_ttl_ms;
    return result;
}

}  // namespace

void Toolport::build_modern(const std::vector<ToolHints>& hints) {
    result_meta_ = {{"io.modelcontextprotocol/serverInfo", {{"name", name_}, {"version", version_}}}};
    json tools = json::array();
    for (const auto& tool : tools_) {
        json entry = {{"description", tool.description}, {"inputSchema", tool.input_schema}, {"name", tool.name}};
        if (auto row = std::ranges::find(hints, tool.name, &ToolHints::name); row != hints.end()) {
            entry["annotations"] = annotations(*row);
            if (!row->title.empty()) entry["title"] = row->title;
        }
        modern_entries_.push_back(entry);
        tools.push_back(std::move(entry));
    }
    // The prompt and resource lists are served (empty), so they are declared.
    json discover = {
        {"capabilities", {{"prompts", json::object()}, {"resources", json::object()}, {"tools", json::object()}}},
        {"supportedVersions", supported_versions()}};
    if (tasks_->offered()) {
        discover["capabilities"]["extensions"] = {{tasks_extension, json::object()}};
    }
    if (!instructions_.empty()) discover["instructions"] = instructions_;
    modern_results_["server/discover"] = dump(cacheable(std::move(discover), result_meta_));
    modern_results_["tools/list"] = dump(cacheable({{"tools", std::move(tools)}}, result_meta_));
    modern_results_["prompts/list"] = dump(cacheable({{"prompts", json::array()}}, result_meta_));
    modern_results_["resources/list"] = dump(cacheable({{"resources", json::array()}}, result_meta_));
    modern_results_["resources/templates/list"] = dump(cacheable({{"resourceTemplates", json::array()}}, result_meta_));
}

std::optional<Reply> Toolport::settle_modern(const RequestFields& fields, const PrincipalPtr& who) const {
    const json id = fields.id.value_or(nullptr);
    const std::string& method = fields.method;
    if (method == "tools/list" && who && who->tools && !str(fields.params, "cursor")) {
        return Reply{rpc_result(id, cacheable(listing(*who, true), result_meta_)), std::nullopt};
    }
    if (auto result = modern_results_.find(method); result != modern_results_.end()) {
        // Every list is one page: no cursor is ever issued.
        if (auto cursor = str(fields.params, "cursor"); cursor && method != "server/discover") {
            return Reply{modern_error(id, -32602, "invalid params: cursor '" + *cursor + "' was never issued"),
                         std::nullopt};
        }
        return spliced(id, result->second);
    }
    if (method == "tools/call") return std::nullopt;
    if (method == "tasks/get" || method == "tasks/update" || method == "tasks/cancel") {
        if (!declares_tasks(fields.params)) return Reply{missing_tasks_capability(id, method), std::nullopt, "", 400};
        return std::nullopt;  // task_method answers, from the store
    }
    if (method == "resources/read") {
        return Reply{modern_error(id, -32602, "unknown resource '" + str(fields.params, "uri").value_or("") + "'"),
                     std::nullopt};
    }
    if (method == "prompts/get") {
        return Reply{modern_error(id, -32602, "unknown prompt '" + str(fields.params, "name").value_or("") + "'"),
                     std::nullopt};
    }
    return Reply{modern_error(id, -32601, "method '" + method + "' not found"), std::nullopt, "", 404};
}

namespace {

// Waits without throwing: an aborted wait is an answer too.
constexpr auto wait_out = asio::as_tuple(asio::use_awaitable);

// A task's work: the call as the synchronous modern era would answer it.
asio::awaitable<json> task_work(Tool tool, json params, json meta) {
    json result = co_await call_tool(tool, std::move(params));
    result["_meta"] = std::move(meta);
    result["resultType"] = "complete";
    co_return result;
}

bool left(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// Waits until the work ends, the client leaves, or `limit` has passed.
asio::awaitable<void> await_work(TaskControl& control, std::optional<std::chrono::seconds> limit) {
    if (control.ended) co_return;
    if (limit) control.grace.expires_after(*limit);
    else control.grace.expires_at(std::chrono::steady_clock::time_point::max());
    co_await control.grace.async_wait(wait_out);
}

// The reply of a call whose work ended before it became a task.
json direct_reply(TaskControl& control, const json& id) {
    if (!control.fault) return rpc_result(id, std::move(control.result));
    return modern_error(id, -32603, fault_text(control.fault));
}

// Starts the call's work on this executor, detached from the request, which
// it may outlive. A call that ends within the grace is answered directly and
// leaves no task; otherwise its task is committed, then announced. When no
// task can be kept for it (a cap filled meanwhile, or the store failed), the
// call answers directly once it ends. The work ends, its children with it,
// when the task is cancelled, or when the client leaves before the task was
// announced: no task remains then.
asio::awaitable<json> start_task(std::shared_ptr<Tasks> tasks, const Tool& tool, json params, json id,
                                 const json& meta, std::string label) {
    // Cleanup after the client has left must not throw halfway.
    co_await asio::this_coro::throw_if_cancelled(false);
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    auto executor = co_await asio::this_coro::executor;
    auto control = std::make_shared<TaskControl>(executor);
    auto ended = [tasks, control](std::exception_ptr fault, json result) {
        control->ended = true;
        control->fault = fault;
        control->result = std::move(result);
        control->grace.cancel();
        tasks->finish(control);
    };
    asio::co_spawn(WatchedExecutor(executor, control->watch), task_work(tool, std::move(params), meta),
                   asio::bind_cancellation_slot(control->signal.slot(),
                                                asio::bind_executor(executor, std::move(ended))));
    co_await await_work(*control, task_grace);
    if (!control->ended && !left(state)) {
        std::optional<TaskRow> opened = co_await tasks->open(std::move(label), control);
        if (opened && !control->ended && !left(state)) {
            control->task = std::move(opened);
            tasks->announced(control);
            json created = tasks->shown(*control->task);
            created["_meta"] = meta;
            created["resultType"] = "task";
            json reply = rpc_result(id, std::move(created));
            co_return reply;
        }
        if (opened) co_await tasks->drop(opened->id);
        if (!left(state)) co_await await_work(*control, std::nullopt);
    }
    json reply;
    if (control->ended) reply = direct_reply(*control, id);
    else control->signal.emit(asio::cancellation_type::terminal);  // the client left
    co_return reply;
}

}  // namespace

asio::awaitable<json> Toolport::call_modern(json params, json id, PrincipalPtr who) {
    if (tasks_->offered() && declares_tasks(params)) {
        const std::string name = str(params, "name").value_or("");
        const Tool* tool = find(name, who);
        if (tool && tasks_->long_call(name, call_arguments_of(params))) {
            const std::string label(label_of(who));
            Result<bool> admitted = co_await tasks_->admit(label);
            if (!admitted) {
                json refused = modern_error(id, -32603, admitted.error());
                co_return refused;
            }
            if (*admitted) {
                json reply = co_await start_task(tasks_, *tool, std::move(params), std::move(id), result_meta_, label);
                co_return reply;
            }
        }
    }
    json reply = co_await tools_call(std::move(params), std::move(id), true, std::move(who));
    co_return reply;
}

asio::awaitable<json> Toolport::task_method(RequestFields fields, PrincipalPtr who) {
    json reply = co_await tasks_->answer(std::move(fields), result_meta_, std::string(label_of(who)));
    co_return reply;
}

void Toolport::use_task_store(std::shared_ptr<TaskStore> store, TaskCaps caps,
                              std::function<std::chrono::system_clock::time_point()> clock) {
    tasks_->use(std::move(store), caps, std::move(clock));
}

Result<void> Toolport::tasks_ready() const { return tasks_->ready(); }

void Toolport::end_tasks() { tasks_->stop(); }

void Toolport::on_task_change(std::function<void(const TaskRow&)> listener) {
    tasks_->on_change(std::move(listener));
}

}  // namespace toolport
