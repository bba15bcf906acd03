// Inside the toolkit module: start-up steps shared between its files.
#ifndef VORN_TOOLKIT_INTERNAL_H
#define VORN_TOOLKIT_INTERNAL_H

namespace vey {

// Loads the toolkit configuration file once per process. A missing file is no error; a file
// that cannot be applied is reported on stderr and the process goes on without it.
void load_toolkit_config();

}  // namespace vey

#endif  // VORN_TOOLKIT_INTERNAL_H
