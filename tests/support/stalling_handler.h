#pragma once

// A handler that holds its answer, for tests of what happens to a request whose peer stalls.

#include "service/http/http.h"
#include "support/signal.h"

namespace qb::test {

// What a stalling handler and its test tell each other: `entered` when it holds a request,
// `left` when that request's connection ended under it; raising `release` lets it go.
struct StallSignals {
  Signal entered, release, left;
};

// Runs `first` (when given), then holds the answer until the connection ends, `release` is
// raised or patience runs out.
service::Handler stallingHandler(StallSignals& stall, service::Handler first = {});

}  // namespace qb::test
