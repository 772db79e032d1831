// A `ping` through the hub's dispatch with 1 and with 100 000 live sessions:
// each message touches its session (and expires the idle ones), so the
// throughput must not depend on how many sessions the table holds.
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <toolport/hub.hpp>

namespace {

void ping_with_sessions(benchmark::State& state) {
    toolport::Toolport hub("velmora", "0.1.0", "", {});
    const std::string mine = hub.open_session("bench");
    for (std::int64_t i = 1; i < state.range(0); ++i) hub.open_session("other");
    const toolport::json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
    boost::asio::io_context context;
    for (auto _ : state) {
        auto done = boost::asio::co_spawn(context, hub.handle(ping, mine), boost::asio::use_future);
        context.run();
        context.restart();
        benchmark::DoNotOptimize(done.get());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sessions"] = static_cast<double>(hub.session_count());
}

BENCHMARK(ping_with_sessions)->Arg(1)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
