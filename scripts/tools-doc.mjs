// Writes docs/tools.md from the running server's "tools/list", with both
// switches on so that every tool is listed.
// Usage: node scripts/tools-doc.mjs <velmora-mcp binary> [--check]
//   --check: exit 1 when docs/tools.md differs from what would be written.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [binary, mode] = process.argv.slice(2);
const docPath = join(dirname(fileURLToPath(import.meta.url)), "..", "docs", "tools.md");
const token = "tools-doc-token-0123456789abcdef";

// Tools listed only with a switch on, and the switch that adds them.
const switched = {
  trade_ask: "`WENDLE_TRADE_MCP_ROLE=trader`",
  trade_reconcile: "`WENDLE_TRADE_MCP_ROLE=trader`",
  trade_close: "`WENDLE_TRADE_MCP_ROLE=trader`",
  trade_diary_write: "`WENDLE_TRADE_MCP_ROLE=trader`",
  agent_send: "`WENDLE_MCP_AGENT_SEND=on`",
};

const freePort = () =>
  new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

async function post(port, body, session) {
  const headers = { Authorization: `Bearer ${token}`, "Content-Type": "application/json" };
  if (session) headers["mcp-session-id"] = session;
  const reply = await fetch(`http://127.0.0.1:${port}/mcp`, { method: "POST", headers, body: JSON.stringify(body) });
  return { session: reply.headers.get("mcp-session-id"), body: await reply.json() };
}

async function listTools() {
  const home = mkdtempSync(join(tmpdir(), "velmora-tools-doc-"));
  const port = await freePort();
  const server = spawn(binary, [], {
    env: {
      PATH: process.env.PATH, HOME: home, WENDLE_HOME: join(home, ".wendle"),
      VELMORA_MCP_BEARER: token, VELMORA_MCP_ADDR: `127.0.0.1:${port}`,
      WENDLE_TRADE_MCP_ROLE: "trader", WENDLE_MCP_AGENT_SEND: "on",
    },
    stdio: "ignore",
  });
  try {
    for (let attempt = 0; ; attempt++) {
      try {
        const init = await post(port, { jsonrpc: "2.0", id: 1, method: "initialize",
          params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "tools-doc", version: "1" } } });
        const list = await post(port, { jsonrpc: "2.0", id: 2, method: "tools/list" }, init.session);
        return list.body.result.tools;
      } catch (error) {
        if (attempt >= 100) throw error;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
  } finally {
    server.kill();
    rmSync(home, { recursive: true, force: true });
  }
}

const cell = (text) => String(text ?? "").replaceAll("|", "\\|").replaceAll("\n", " ");

function typeOf(schema) {
  if (schema.type === "array" && schema.items?.type) return `array of ${schema.items.type}`;
  if (Array.isArray(schema.type)) return schema.type.join(" or ");
  return schema.type ?? "any";
}

function describe(schema) {
  const parts = [schema.description ?? ""];
  if (schema.enum) parts.push(`(one of ${schema.enum.map((v) => `\`${v}\``).join(", ")})`);
  if (schema.minimum !== undefined || schema.maximum !== undefined)
    parts.push(`(${schema.minimum ?? "…"} to ${schema.maximum ?? "…"})`);
  return parts.filter(Boolean).join(" ");
}

function section(tool) {
  const lines = [`## ${tool.name}`, ""];
  if (switched[tool.name]) lines.push(`Listed only with ${switched[tool.name]}.`, "");
  lines.push(tool.description, "");
  const properties = tool.inputSchema?.properties ?? {};
  const required = new Set(tool.inputSchema?.required ?? []);
  const names = Object.keys(properties).sort();
  if (names.length === 0) {
    lines.push("No arguments.", "");
    return lines;
  }
  lines.push("| argument | type | required | description |", "|---|---|---|---|");
  for (const name of names) {
    const schema = properties[name];
    lines.push(`| \`${name}\` | ${cell(typeOf(schema))} | ${required.has(name) ? "yes" : ""} | ${cell(describe(schema))} |`);
  }
  lines.push("");
  return lines;
}

function render(tools) {
  const lines = [
    "# Tool reference",
    "",
    "The catalogue in its fixed order (the order of `tools/list`), generated from the running server by",
    "`node scripts/tools-doc.mjs build/release/velmora-mcp` (`make docs`); a test fails when this file is stale.",
    `It lists all ${tools.length} tools: ${tools.filter((t) => !switched[t.name]).length} by default, and those marked`,
    "below only with their switch on. Each entry gives the description the calling model sees and the arguments;",
    "every failure is answered as a result with `isError` true.",
    "",
  ];
  for (const tool of tools) lines.push(...section(tool));
  return lines.join("\n").replace(/\n+$/, "\n");
}

const text = render(await listTools());
if (mode === "--check") {
  let current = "";
  try { current = readFileSync(docPath, "utf8"); } catch {}
  if (current !== text) {
    console.error("docs/tools.md is stale: run `make docs` and commit the result");
    process.exit(1);
  }
} else {
  writeFileSync(docPath, text);
}
