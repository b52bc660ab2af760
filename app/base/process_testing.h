// Test-only control of child processes (base/process.h).
#pragma once

namespace velmora::process {

// Every child started from now on reads one byte from `fd` (or sees its end) before it looks at whether
// its parent is still there, so that a test can end the parent while a child is being made; -1: no more.
void hold_children_for_tests(int fd) noexcept;

}  // namespace velmora::process
