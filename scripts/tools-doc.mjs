// Writes docs/tools.md from the running server's "tools/list" in the modern
// era (which adds each tool's title and hints to what the legacy era lists),
// with both switches on so that every tool is listed.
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

// The families a token file's `toolsets` names, in the order the docs list them.
const toolsets = ["ledger", "knowledge", "fs", "schedules", "messaging", "agents", "gui", "media", "trade"];

// One stateless request of protocol revision 2026-07-28, narrowed to some
// toolsets when `narrowing` names them.
async function modern(port, method, narrowing) {
  const version = "2026-07-28";
  const headers = { Authorization: `Bearer ${token}`, "Content-Type": "application/json",
    "MCP-Protocol-Version": version, "Mcp-Method": method };
  if (narrowing) headers["X-Velmora-Toolsets"] = narrowing;
  const _meta = { "io.modelcontextprotocol/protocolVersion": version, "io.modelcontextprotocol/clientCapabilities": {},
    "io.modelcontextprotocol/clientInfo": { name: "tools-doc", version: "1" } };
  const body = JSON.stringify({ jsonrpc: "2.0", id: 1, method, params: { _meta } });
  const reply = await fetch(`http://127.0.0.1:${port}/mcp`, { method: "POST", headers, body });
  return reply.json();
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
    let tools;
    for (let attempt = 0; !tools; attempt++) {
      try {
        tools = (await modern(port, "tools/list")).result.tools;
      } catch (error) {
        if (attempt >= 100) throw error;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    // Each tool's family, as the server narrows a listing to it.
    for (const family of toolsets) {
      for (const listed of (await modern(port, "tools/list", family)).result.tools) {
        tools.find((tool) => tool.name === listed.name).family = family;
      }
    }
    return tools;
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

const yes = (flag) => (flag ? "yes" : "no");

function hints(tool) {
  const a = tool.annotations;
  return `read-only: ${yes(a.readOnlyHint)} · destructive: ${yes(a.destructiveHint)} · ` +
    `idempotent: ${yes(a.idempotentHint)} · open world: ${yes(a.openWorldHint)}`;
}

function section(tool) {
  const lines = [`## ${tool.name}`, ""];
  if (switched[tool.name]) lines.push(`Listed only with ${switched[tool.name]}.`, "");
  lines.push(`*${tool.title}* — family: ${tool.family ?? "none"} · ${hints(tool)}`, "");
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
    "Clients of the protocol's current revision (2026-07-28) also see each tool's title and four hints",
    "(`readOnlyHint`, `destructiveHint`, `idempotentHint`, `openWorldHint`); legacy clients see neither. They come",
    "from one table, `src/catalogue_hints.cpp`, which says how each is judged. Clients may run a read-only tool",
    "without asking, so a tool is read-only only when no argument lets it change anything.",
    "",
    "The family is the toolset that a token file's `toolsets` and the `X-Velmora-Toolsets` header name",
    "(docs/configuration.md, \"Tokens for each agent\").",
    "",
    "| tool | family | title | read-only | destructive | idempotent | open world |",
    "|---|---|---|---|---|---|---|",
    ...tools.map((t) => `| \`${t.name}\` | ${t.family ?? ""} | ${cell(t.title)} | ${yes(t.annotations.readOnlyHint)} | ` +
      `${yes(t.annotations.destructiveHint)} | ${yes(t.annotations.idempotentHint)} | ` +
      `${yes(t.annotations.openWorldHint)} |`),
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
