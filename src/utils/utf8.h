// UTF-8 encoding and decoding of single code points: appendUtf8 and
// decodeUtf8, kept with the foundation that its readers build on.
#pragma once

#include "platform/foundation/utf8.h"
