#pragma once

// Registers the embedded images (":/images/img/..."). They live in a static library, so
// nothing registers them unless a user asks; safe to call any number of times.
void initResources();
