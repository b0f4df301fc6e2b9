/*
 * Answers whether the comma-separated VARNHOLT_FAIL_STEP environment list names a step, only in
 * test-hook builds; other builds always answer false.
 */
#include "platform/fail_steps.h"

#include <cerrno>
#include <cstdlib>
#include <string>

bool failStepAsked([[maybe_unused]] std::string_view step) {
#ifdef VARNHOLT_TEST_HOOKS
    const char* value = getenv("VARNHOLT_FAIL_STEP");
    if (!value) return false;
    // Commas around both sides match whole entries only: step "a" is not found in the list "ab,c".
    const std::string list = "," + std::string(value) + ",";
    if (list.find("," + std::string(step) + ",") == std::string::npos) return false;
    errno = ENOSPC;
    return true;
#else
    return false;
#endif
}
