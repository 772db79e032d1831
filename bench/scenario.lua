-- wrk script for one benchmark scenario.
--   BENCH_BODY set:   POST it to /mcp as JSON-RPC, with the bearer token
--                     (VELMORA_MCP_BEARER) and the session (BENCH_SESSION)
--   BENCH_HEADERS:    further request headers, "Name: value" separated by
--                     newlines (the stateless era's MCP-Protocol-Version,
--                     Mcp-Method and Mcp-Name)
--   BENCH_BODY unset: GET BENCH_PATH (the static-file ceiling)
-- At the end it prints one line for the runner:
--   RESULT <requests/s> <p50 µs> <p99 µs> <non-2xx replies> <socket errors> <requests>
local body = os.getenv("BENCH_BODY")
if body and body ~= "" then
  wrk.method = "POST"
  wrk.path = "/mcp"
  wrk.body = body
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["Authorization"] = "Bearer " .. os.getenv("VELMORA_MCP_BEARER")
  local session = os.getenv("BENCH_SESSION")
  if session and session ~= "" then wrk.headers["mcp-session-id"] = session end
  for name, value in string.gmatch(os.getenv("BENCH_HEADERS") or "", "([^:\n]+):%s*([^\n]*)") do
    wrk.headers[name] = value
  end
else
  wrk.method = "GET"
  wrk.path = os.getenv("BENCH_PATH") or "/"
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %.1f %d %d %d %d %d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99), e.status, e.connect + e.read + e.write + e.timeout,
    summary.requests))
end
