// Table cases for the pure builders of companion calls: the arguments against
// the call they yield, or the refusal.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fleet/builder.hpp"

namespace testing_support {

struct CallCase {
    const char* name;
    toolport::json args;
    std::vector<std::string> argv;  // empty: refused with `refusal`
    long limit = 0;
    std::optional<std::string> input{};
    std::string refusal{};
};

inline void check_call(fleet::Builder build, const CallCase& c) {
    SCOPED_TRACE(c.name);
    auto call = build(c.args);
    if (c.argv.empty()) {
        ASSERT_FALSE(call.has_value());
        EXPECT_EQ(call.error(), toolport::ToolOutput::failure(c.refusal));
        return;
    }
    ASSERT_TRUE(call.has_value()) << call.error().text;
    EXPECT_EQ(call->args, c.argv);
    EXPECT_EQ(call->input, c.input);
    EXPECT_EQ(call->limit, c.limit);
    EXPECT_EQ(call->program, &fleet::companion);
}

}  // namespace testing_support
