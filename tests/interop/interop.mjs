// The official MCP TypeScript clients against the real server binary: the v1
// client in the legacy era (connect with the bearer header, initialise, list
// the tools, call one, end the session), and the v2 client in the modern era,
// in `auto` mode and pinned to 2026-07-28 (discover, list, call).
// Usage: node interop.mjs <velmora-mcp binary> <recording stub binary>
import assert from "node:assert/strict";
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

try {
  const legacy = await legacyClient();
  const auto = await modernClient("auto");
  const pinned = await modernClient({ pin: "2026-07-28" });
  console.log(`interop: ok (v1 client, legacy era: ${legacy} tools; v2 client, modern era: ${auto} tools in auto ` +
    `mode, ${pinned} pinned to 2026-07-28)`);
} finally {
  server.stop();
}
