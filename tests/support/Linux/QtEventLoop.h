#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>

namespace TestSupport {

// The process's one application object, made on first use on the calling thread (the test's main thread) and
// kept until the process ends. Returns the one already there when something else made it.
QCoreApplication& qtApplication();

// Runs the event loop of the calling thread until `done` holds (asked at the start and every 2 ms) or
// `timeout` has passed; returns whether `done` held.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the event loop for `duration`.
void spinFor(std::chrono::milliseconds duration);

} // namespace TestSupport
