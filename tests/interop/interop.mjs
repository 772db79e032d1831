// The official MCP TypeScript clients against the real server binary: the v1
// client in the legacy era (connect with the bearer header, initialise, list
// the tools, call one, end the session), and the v2 client in the modern era,
// in `auto` mode and pinned to 2026-07-28 (discover, list, call); and the
// official tasks extension client over the v2 client: a long call becomes a
// task, its connection is dropped, and a new connection collects the result.
// Usage: node interop.mjs <velmora-mcp binary> <recording stub binary>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { openSync, writeSync, closeSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createTaskSessionFromClient, resultFromTaskOutcome } from "@modelcontextprotocol/ext-tasks/client";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import {
  Client as ModernClient,
  StreamableHTTPClientTransport as ModernTransport,
} from "@modelcontextprotocol/client";
import { startServer, token } from "./server.mjs";

const [binary, stub] = process.argv.slice(2);
const sessionsOut = '[{"node":"mac","status":"busy"}]';
const server = await startServer(binary, stub, { out: `${sessionsOut}\n` });
const requestInit = { headers: { Authorization: `Bearer ${token}` } };

async function legacyClient() {
  const transport = new StreamableHTTPClientTransport(server.url, { requestInit });
  const client = new Client({ name: "velmora-interop", version: "1.0.0" });
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "velmora");
  assert.ok(transport.sessionId, "the server issued a session id");

  const { tools } = await client.listTools();
  assert.equal(tools.length, 77);
  assert.ok(tools.every((tool) => tool.annotations === undefined && tool.title === undefined),
    "the legacy era shows no modern-only data");

  const result = await client.callTool({ name: "sessions", arguments: { all: true } });
  assert.equal(result.isError, false);
  assert.deepEqual(result.content, [{ type: "text", text: sessionsOut }]);
  assert.deepEqual(server.calls().at(-1).args, ["sessions", "--all", "--json"]);

  await transport.terminateSession();
  assert.equal(transport.sessionId, undefined);
  await client.close();
  return tools.length;
}

async function modernClient(mode) {
  const transport = new ModernTransport(server.url, { requestInit });
  const client = new ModernClient({ name: "velmora-interop", version: "2.0.0" }, { versionNegotiation: { mode } });
  await client.connect(transport);
  assert.equal(client.getProtocolEra(), "modern");
  assert.equal(client.getNegotiatedProtocolVersion(), "2026-07-28");
  assert.deepEqual(client.getServerVersion(), { name: "velmora", version: "0.1.0" });
  assert.equal(transport.sessionId, undefined, "no session in the modern era");

  const { tools } = await client.listTools();
  assert.equal(tools.length, 77);
  for (const tool of tools) {
    assert.ok(tool.title, `${tool.name} has a title`);
    assert.deepEqual(Object.keys(tool.annotations).sort(),
      ["destructiveHint", "idempotentHint", "openWorldHint", "readOnlyHint"], tool.name);
  }
  const fsRead = tools.find((tool) => tool.name === "fs_read");
  assert.equal(fsRead.annotations.readOnlyHint, true);

  const result = await client.callTool({ name: "sessions", arguments: {} });
  assert.equal(result.isError, false);
  assert.deepEqual(result.content, [{ type: "text", text: sessionsOut }]);
  assert.deepEqual(server.calls().at(-1).args, ["sessions", "--json"]);
  const refused = await client.callTool({ name: "vault_read", arguments: {} });
  assert.equal(refused.isError, true);
  assert.deepEqual(refused.content, [{ type: "text", text: "path is required" }]);

  await client.close();
  return tools.length;
}

// The framing the extension's client asks for on a 2026-07-28 server: its
// requests go out as plain JSON-RPC posts with the revision's _meta (added by
// the package) and headers (added here), the task's id as Mcp-Name.
const framing = {
  protocolVersion: "2026-07-28",
  clientInfo: { name: "velmora-interop", version: "2.0.0" },
  clientCapabilities: {},
};
let nextId = 1;
function rawDispatch(url) {
  return async (request, options = {}) => {
    const message = { jsonrpc: "2.0", id: nextId++, ...request };
    const params = message.params ?? {};
    const headers = {
      ...requestInit.headers,
      "Content-Type": "application/json",
      Accept: "application/json, text/event-stream",
      "MCP-Protocol-Version": framing.protocolVersion,
      "Mcp-Method": message.method,
    };
    const name = message.method === "tools/call" ? params.name : params.taskId;
    if (typeof name === "string") headers["Mcp-Name"] = name;
    const response = await fetch(url, { method: "POST", headers, body: JSON.stringify(message), signal: options.signal });
    const body = await response.json();
    return body.error ? { kind: "error", error: body.error } : { kind: "result", result: body.result };
  };
}

// A render waits on its gate (a FIFO) for its answer, long past the moment
// the server turns the call into a task.
async function taskClient() {
  const gated = 'echo "$@" > "$VELMORA_STUB_DIR/wendle.args"\nread line < "$VELMORA_STUB_DIR/gate"\necho "$line"';
  const tasks = await startServer(binary, stub, {}, gated);
  const gate = join(tasks.root, "stubs", "gate");
  execFileSync("mkfifo", [gate]);
  const session = async () => {
    const client = new ModernClient({ name: "velmora-interop", version: "2.0.0" },
      { versionNegotiation: { mode: { pin: "2026-07-28" } } });
    await client.connect(new ModernTransport(tasks.url, { requestInit }));
    const options = { endpointId: "velmora-interop", rawDispatch: rawDispatch(tasks.url), v2RequestFraming: framing };
    return { client, session: createTaskSessionFromClient(client, options) };
  };
  try {
    const first = await session();
    const execution = await first.session.callTool("lumafin_render", { project: "launch-teaser" });
    assert.equal(execution.kind, "task");
    let reference;
    await execution.handoff((saved) => { reference = saved; });
    // The connection drops (closing the session would cancel what it started).
    await first.client.close();

    // The operator's render finishes while no client is connected.
    const writer = openSync(gate, "r+");
    writeSync(writer, '{"path":"/renders/launch-teaser.mp4"}\n');
    const second = await session();
    const resumed = await second.session.resumeTask(reference);
    const { outcome } = await resumed.settle();
    const result = resultFromTaskOutcome(outcome);
    assert.equal(result.isError, false);
    assert.deepEqual(result.content, [{ type: "text", text: '{"path":"/renders/launch-teaser.mp4"}' }]);
    assert.equal(readFileSync(join(tasks.root, "stubs", "wendle.args"), "utf8"),
      "lumafin render --project launch-teaser --json\n");
    await second.session.close();
    await second.client.close();
    closeSync(writer);
    return reference.taskId;
  } finally {
    await tasks.stop();
  }
}

try {
  const legacy = await legacyClient();
  const auto = await modernClient("auto");
  const pinned = await modernClient({ pin: "2026-07-28" });
  const task = await taskClient();
  console.log(`interop: ok (v1 client, legacy era: ${legacy} tools; v2 client, modern era: ${auto} tools in auto ` +
    `mode, ${pinned} pinned to 2026-07-28; tasks client: task ${task} collected from a new connection)`);
} finally {
  await server.stop();
}
