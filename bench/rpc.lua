-- wrk script: one JSON-RPC POST over and over, its body and token from the
-- environment (BENCH_BODY, BENCH_TOKEN; the token defaults to the bearer).
wrk.method = "POST"
wrk.path = "/mcp"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. (os.getenv("BENCH_TOKEN") or os.getenv("VELMORA_MCP_BEARER"))
wrk.body = os.getenv("BENCH_BODY")
