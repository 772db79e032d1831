// What the knowledge tools that run the companion share.
#pragma once

namespace knowledge {

// Every knowledge tool that runs the companion waits this long for it.
inline constexpr long knowledge_limit_seconds = 20;

}  // namespace knowledge
