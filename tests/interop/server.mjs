// The real server binary on a free loopback port, for the interop checks: a
// temporary home, and the recording stub first on PATH as `wendle`, answering
// `reply`; or, given `script`, that shell script as `wendle` instead. Its
// standard error is passed through and read: stopping a server whose standard
// error holds a sanitizer report throws, naming the report.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, symlinkSync, writeFileSync, readFileSync, rmSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve as absolute } from "node:path";

export const token = "interop-token-5f1c0d2e9a7b4c38";

export const freePort = () =>
  new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

const listening = (port) =>
  new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1", () => { socket.end(); resolve(true); });
    socket.on("error", () => resolve(false));
  });

// The line each sanitizer opens its report with.
const reportOpenings = ["ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "ERROR: UndefinedBehaviorSanitizer",
  "runtime error: ", "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer"];

// The first lines of the first sanitizer report in `text`, or undefined.
export function sanitizerReport(text) {
  const lines = text.split("\n");
  const first = lines.findIndex((line) => reportOpenings.some((opening) => line.includes(opening)));
  return first < 0 ? undefined : lines.slice(first, first + 12).join("\n");
}

export async function startServer(binary, stub, reply, script) {
  const root = mkdtempSync(join(tmpdir(), "velmora-interop-"));
  const stubs = join(root, "stubs");
  mkdirSync(join(root, "home", ".wendle"), { recursive: true });
  mkdirSync(stubs);
  if (script === undefined) symlinkSync(absolute(stub), join(stubs, "wendle"));
  else writeFileSync(join(stubs, "wendle"), `#!/bin/sh\n${script}\n`, { mode: 0o755 });
  writeFileSync(join(stubs, "wendle.reply"), JSON.stringify(reply));
  const port = await freePort();
  const server = spawn(binary, [], {
    env: {
      PATH: `${stubs}:${process.env.PATH}`,
      HOME: join(root, "home"),
      WENDLE_HOME: join(root, "home", ".wendle"),
      VELMORA_STUB_DIR: stubs,
      VELMORA_MCP_BEARER: token,
      VELMORA_MCP_ADDR: `127.0.0.1:${port}`,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  server.stderr.setEncoding("utf8");
  server.stderr.on("data", (text) => {
    stderr += text;
    process.stderr.write(text);
  });
  const closed = new Promise((resolve) => server.on("close", resolve));
  for (let i = 0; i < 200 && !(await listening(port)); i++) await new Promise((r) => setTimeout(r, 50));
  return {
    url: new URL(`http://127.0.0.1:${port}/mcp`),
    root,
    // The stub's invocations so far: [{args, input}].
    calls: () => readFileSync(join(stubs, "wendle.log"), "utf8").trim().split("\n").map((l) => JSON.parse(l)),
    stop: async () => {
      server.kill("SIGKILL");
      await closed;
      rmSync(root, { recursive: true, force: true });
      const report = sanitizerReport(stderr);
      if (report !== undefined) throw new Error(`the server reported to its standard error:\n${report}`);
    },
  };
}
