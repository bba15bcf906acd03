// Start-up shared by the toolkit tests, and small helpers they need.
#ifndef VORN_TESTS_TOOLKIT_TOOLKIT_FIXTURE_H
#define VORN_TESTS_TOOLKIT_TOOLKIT_FIXTURE_H

#include "tests/support/test_env.h"

#endif  // VORN_TESTS_TOOLKIT_TOOLKIT_FIXTURE_H
