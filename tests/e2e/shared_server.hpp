// A test suite whose cases share one server, since this machine starts
// processes slowly. A suite derives as `class Suite : public
// e2e::SharedServer<Suite>` and may declare `static Server::Options options()`
// (the server's environment, and whatever it names that must exist before
// the server starts), `static void prepare(Server&)` (what it sets up once
// the server runs) and `static void finish()` (what it removes once the
// server has stopped).
#pragma once

#include <gtest/gtest.h>

#include "e2e/fixture.hpp"

namespace e2e {

template <class Suite>
class SharedServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new Server(Suite::options());
        Suite::prepare(*server_);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        Suite::finish();
    }

    static Server::Options options() { return {}; }
    static void prepare(Server&) {}
    static void finish() {}
    static Server& server() { return *server_; }

    static inline Server* server_ = nullptr;
};

}  // namespace e2e
