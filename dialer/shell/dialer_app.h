#pragma once
// The dialer process from start to end: the start-up decision on the switches
// and the single-instance lock, then the main window and its message loop.

namespace keo::dialer {

// Always returns 0, whatever happened.
int runDialer(int argc, char** argv);

}  // namespace keo::dialer
