// A bounded wait on a condition, in place of a fixed sleep: a test waits for
// what it needs and only a failing test waits the whole bound.
#pragma once

#include <functional>

namespace testsupport {

// Polls `done` every 2 ms until it holds or `ms` pass; its last value.
bool WaitUntil(const std::function<bool()>& done, int ms = 5000);

}  // namespace testsupport
