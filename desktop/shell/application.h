#pragma once

namespace mq::desktop::shell {

// The whole application: loads the data folder and logging, decides single instance, opens
// the core, starts the window with the embedded page and runs the main loop until the
// application quits; then ends the process with the quit's code. A start-up failure ends it
// with status 101 and its message on standard error; a later start of a running application
// hands over and ends with status 0. With "--automation" WebKitWebDriver may drive it.
[[noreturn]] void run(int argc, char** argv);

}  // namespace mq::desktop::shell
