#pragma once
// Test builds only: VARNHOLT_FAIL_STEP names steps (separated by ",") at
// which the program fails or ends as a full disk or a kill would leave it,
// so tests can see what that step leaves behind. Other builds never fail.
#include <string_view>

// True when VARNHOLT_FAIL_STEP names `step`; errno is then ENOSPC, as a
// full disk sets it.
bool failStepAsked(std::string_view step);
