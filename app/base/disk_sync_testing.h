// Test-only view of the steps that make a result durable, in the order they happen.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora::disk {

// Called on the working thread with "sync file", "placed" or "sync folder" and the path concerned; an empty
// function stops the observing.
void observe_disk_sync_for_tests(
    std::function<void(std::string_view step, const std::string& path)> observer);

}  // namespace velmora::disk
