// Splitting a request-target into the escaped path, the decoded path and the raw query.
#pragma once

#include "http/request.h"

namespace http {

/// Fills path, rawPath and rawQuery of `r` from r.target; false for a target that is not a path
/// (origin form "/a?b" or absolute form "http://host/a?b").
bool splitTarget(request& r);

}  // namespace http
